#pragma once
// The release description that the update endpoint answers, and the
// endpoint's address template.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-05-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// or "url" and "signature" at the top instead of "platforms". "signature" is
// the base64 of the whole minisign signature file.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/semver.h"

namespace dorv::update {

// This build's names for the template: {{target}} "linux" (or "windows",
// "darwin"), {{arch}} "x86_64" (or "aarch64", "i686", "armv7").
std::string_view update_target();
std::string_view update_arch();

std::string fill_endpoint(std::string_view tmpl, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct Package {
  std::string url;
  std::string signature;  // base64 of the signature file
};

struct Release {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // The entry for the platform asked for ("platforms" first, then the top
  // level); nothing when the description has none.
  std::optional<Package> package;
};

// platform_key: "linux-x86_64". Fails with a short text when the body is not
// such a description.
Result<Release> parse_release(std::string_view body, std::string_view platform_key);

}  // namespace dorv::update
