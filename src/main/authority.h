#pragma once
// Decides, from the caller's real origin and window, whether a page may call
// a command, before the command or its body is touched. Built once from the
// permission manifest and the capability; read-only afterwards.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace dorv {

// A remote origin pattern of the URL Pattern form "scheme://host/path": each
// part may hold "*" wildcards; a pattern without a port admits only the
// scheme's default port.
struct OriginPattern {
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  static Result<OriginPattern> parse(std::string_view text);
  bool matches(std::string_view origin) const;
};

// Glob matching with "*" (any run) and "?" (one character).
bool glob_match(std::string_view pattern, std::string_view text);

class Authority {
 public:
  // The program's permissions, one capability granting some of them.
  static Result<Authority> from_manifest(const nlohmann::json& permissions, const nlohmann::json& capability);

  // Nothing when the call may go on; else the refusal's text.
  std::optional<std::string> check(std::string_view command, std::string_view origin,
                                   std::string_view window_label) const;

  std::vector<std::string> granted_commands() const;

  // True when some command is granted to pages of that origin in that
  // window: the platform's own pages.
  bool grants_any(std::string_view origin, std::string_view window_label) const;

 private:
  struct Entry {
    OriginPattern origin;
    std::string window;
  };
  std::map<std::string, std::vector<Entry>, std::less<>> allowed_;
  std::map<std::string, std::vector<Entry>, std::less<>> denied_;
};

}  // namespace dorv
