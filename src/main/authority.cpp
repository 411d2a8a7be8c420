/*
 * Builds the command access table from the permission manifest and the capability, then decides
 * per call whether a command may run for a given origin and window label. from_manifest pairs each
 * capability window pattern with each remote URL pattern, then copies that set of entries under
 * every command a granted permission allows or denies. check splits the caller's Origin with the
 * same splitter used for the patterns and compares them part by part with glob_match; a deny match
 * outranks an allow.
 */
#include "main/authority.h"

#include "base/text.h"

namespace dorv {

namespace {

// An unknown scheme has an empty default, so split never drops its port.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "http" || scheme == "ws") return "80";
  return "";
}

struct Parsed {
  std::string scheme, host, port, path;
};

// Splits "scheme://host[:port][/path]"; no user info, query or fragment.
std::optional<Parsed> split(std::string_view text) {
  // sep == 0 refuses a text with an empty scheme.
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Parsed p;
  p.scheme = ascii_lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // A text with no slash gets the path "/", which is the only path matches() accepts from an
  // origin.
  p.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // User info is refused outright, so a text containing '@' in its authority never yields a host.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  // The last colon starts the port unless the authority has a ']' (a bracketed IPv6 host whose
  // inner colons are not ports); then only "]:" marks a port. For example, "[::1]:8080" gives host
  // "[::1]" and port "8080".
  if (auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    host = authority.substr(0, colon);
    p.port = std::string(authority.substr(colon + 1));
  } else if (auto close = authority.find("]:"); close != std::string_view::npos) {
    host = authority.substr(0, close + 1);
    p.port = std::string(authority.substr(close + 2));
  }
  if (host.empty()) return std::nullopt;
  p.host = ascii_lower(host);
  // A written default port is cleared, so https with port 443 compares equal to https with no
  // port, in patterns and origins alike.
  if (p.port == default_port(p.scheme)) p.port.clear();
  return p;
}

}  // namespace

// A greedy match that backtracks only to the last '*', which is retried absorbing one more text
// character. For example, "*.b" against "a.c.b": the star first takes nothing, fails at 'a', and
// grows until ".b" matches the tail. It never recurses, and the worst case is pattern length times
// text length.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<OriginPattern> OriginPattern::parse(std::string_view text) {
  auto p = split(text);
  if (!p) return fail("not an origin pattern: " + std::string(text));
  return OriginPattern{p->scheme, p->host, p->port, p->path};
}

bool OriginPattern::matches(std::string_view origin) const {
  // An Origin header has no path; the page it names is somewhere under "/".
  auto o = split(origin);
  // An origin that cannot be split, or that carries a path, matches nothing.
  if (!o || o->path != "/") return false;
  // Each part is its own glob, so a '*' in the host pattern cannot reach into the port or scheme.
  // The pattern's path is tested against "/", so only a path pattern that admits "/" admits any
  // origin.
  return glob_match(scheme, o->scheme) && glob_match(host, o->host) && glob_match(port, o->port) &&
         glob_match(path, "/");
}

namespace {

// The member of an object, or nothing when v is no object or lacks it.
const nlohmann::json* member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The strings of an array member; nothing when it is not one.
std::optional<std::vector<std::string>> strings(const nlohmann::json* v) {
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // One non-string element makes the whole list invalid instead of being skipped.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

Result<Authority> Authority::from_manifest(const nlohmann::json& permissions, const nlohmann::json& capability) {
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> by_id;
  const auto* permission_list = member(permissions, "permissions");
  if (!permission_list || !permission_list->is_array()) return fail("the permissions have no list");
  for (const auto& p : *permission_list) {
    const auto* id = member(p, "identifier");
    const auto* commands = member(p, "commands");
    auto allow = commands ? strings(member(*commands, "allow")) : std::nullopt;
    auto deny = commands ? strings(member(*commands, "deny")) : std::nullopt;
    // Both allow and deny must be string arrays, which may be empty; if either is missing, the
    // whole manifest is rejected.
    if (!id || !id->is_string() || !allow || !deny) return fail("a permission without identifier or commands");
    // A repeated identifier replaces the lists of the earlier permission.
    by_id[id->get<std::string>()] = {std::move(*allow), std::move(*deny)};
  }
  // Only remote origins: the capability admits no local page.
  auto windows = strings(member(capability, "windows"));
  const auto* remote = member(capability, "remote");
  auto urls = remote ? strings(member(*remote, "urls")) : std::nullopt;
  auto ids = strings(member(capability, "permissions"));
  if (!windows || !urls || !ids) return fail("the capability lacks windows, remote urls or permissions");
  std::vector<Entry> entries;
  // Every window pattern is paired with every URL pattern: 2 windows and 3 urls give 6 entries,
  // and an empty list on either side gives none, so nothing is granted.
  for (const auto& window : *windows)
    for (const auto& url : *urls) {
      // One unparsable URL fails the whole capability.
      TRY(pattern, OriginPattern::parse(url));
      entries.push_back({*pattern, window});
    }
  Authority a;
  for (const auto& id : *ids) {
    auto it = by_id.find(id);
    // An id missing from the permissions fails the build instead of being ignored.
    if (it == by_id.end()) return fail("unknown permission " + id);
    for (const auto& c : it->second.first) {
      auto& list = a.allowed_[c];
      // A command granted by two permissions holds both copies of the entries; duplicates only
      // lengthen the scan in check.
      list.insert(list.end(), entries.begin(), entries.end());
    }
    for (const auto& c : it->second.second) {
      auto& list = a.denied_[c];
      list.insert(list.end(), entries.begin(), entries.end());
    }
  }
  return a;
}

std::optional<std::string> Authority::check(std::string_view command, std::string_view origin,
                                            std::string_view window_label) const {
  std::string refusal = "Command " + std::string(command) + " not allowed by ACL";
  // A request without a real origin (no-cors, sandboxed frames) names no one.
  if (origin.empty() || origin == "null") return refusal;
  auto fits = [&](const std::vector<Entry>& list) {
    for (const auto& e : list)
      if (e.origin.matches(origin) && glob_match(e.window, window_label)) return true;
    return false;
  };
  // Deny is tested first, so a command both allowed and denied for the same origin and window is
  // refused. A command that appears in neither map is refused as well.
  if (auto d = denied_.find(command); d != denied_.end() && fits(d->second)) return refusal;
  if (auto a = allowed_.find(command); a != allowed_.end() && fits(a->second)) return std::nullopt;
  return refusal;
}

bool Authority::grants_any(std::string_view origin, std::string_view window_label) const {
  // A command counts as granted only when check passes, so a matching deny entry cancels its
  // allow.
  for (const auto& [command, _] : allowed_)
    if (!check(command, origin, window_label)) return true;
  return false;
}

// allowed_ is a map, so the names come out sorted and once each, including commands that a deny
// entry may still refuse.
std::vector<std::string> Authority::granted_commands() const {
  std::vector<std::string> out;
  for (const auto& [c, _] : allowed_) out.push_back(c);
  return out;
}

}  // namespace dorv
