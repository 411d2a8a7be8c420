/*
 * Turns the update endpoint's answer into a Release and fills the endpoint's address template with
 * this build's names. parse_release feeds the body through BoundedReader, which builds the JSON
 * value while counting its nesting. It then reads a semantic version, the optional notes and date,
 * and one platform's package.
 */
#include "update/release.h"

#include <nlohmann/json.hpp>

namespace dorv::update {

// Chosen at compile time; "linux" covers every platform that is neither Windows nor Apple.
std::string_view update_target() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

// An unmatched architecture yields "unknown", which then appears in the platform key, as in
// "linux-unknown".
std::string_view update_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

// One left-to-right pass: at each position the three names are tried in order. A match appends its
// value and skips the name; otherwise one byte is copied. Values are never scanned again, so a
// value holding "{{arch}}" stays literal, and an unknown "{{x}}" passes through unchanged.
// Example: "/{{target}}/{{arch}}" with linux and x86_64 gives "/linux/x86_64".
std::string fill_endpoint(std::string_view tmpl, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"{{target}}", target}, {"{{arch}}", arch}, {"{{current_version}}", current_version}};
  std::string out;
  for (std::size_t i = 0; i < tmpl.size();) {
    bool hit = false;
    for (const auto& [name, value] : fills)
      if (tmpl.substr(i).starts_with(name)) {
        out += value;
        i += name.size();
        hit = true;
        break;
      }
    if (!hit) out += tmpl[i++];
  }
  return out;
}

namespace {

// A release description nests three levels; far deeper is no description.
constexpr std::size_t kMaxDepth = 64;
// The version goes into the confirmation dialog: a few hundred bytes at most.
constexpr std::size_t kMaxVersionBytes = 256;

using nlohmann::json;

// Builds the value as the library's own reader does, but stops at once where
// the nesting passes the limit, before memory grows with it.
class BoundedReader : public nlohmann::json_sax<json> {
 public:
  // The false turns off the library's exceptions, so a syntax error makes the parse return false
  // instead of throwing.
  explicit BoundedReader(json& out) : dom_(out, false) {}
  bool too_deep() const { return too_deep_; }

  bool null() override { return dom_.null(); }
  bool boolean(bool v) override { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) override { return dom_.number_float(v, s); }
  bool string(string_t& v) override { return dom_.string(v); }
  bool binary(binary_t& v) override { return dom_.binary(v); }
  bool key(string_t& v) override { return dom_.key(v); }
  // The depth check runs first, so a level past the limit fails before the builder opens it, and
  // the false ends the whole parse.
  bool start_object(std::size_t n) override { return deeper() && dom_.start_object(n); }
  bool end_object() override { return --depth_, dom_.end_object(); }
  bool start_array(std::size_t n) override { return deeper() && dom_.start_array(n); }
  bool end_array() override { return --depth_, dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) override {
    return dom_.parse_error(at, token, e);
  }

 private:
  // Levels 1 to 64 pass; the 65th sets too_deep_, which parse_release reads after the parse.
  bool deeper() {
    if (++depth_ <= kMaxDepth) return true;
    too_deep_ = true;
    return false;
  }
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Both url and signature must be strings; other keys are ignored, and a non-object or partial
// entry gives nothing.
std::optional<Package> package_of(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  auto url = j.find("url");
  auto sig = j.find("signature");
  if (url == j.end() || sig == j.end() || !url->is_string() || !sig->is_string()) return std::nullopt;
  return Package{url->get<std::string>(), sig->get<std::string>()};
}

std::optional<std::string> text_of(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<Release> parse_release(std::string_view body, std::string_view platform_key) {
  json j;
  BoundedReader reader(j);
  // The last argument makes the parse strict, so text after the value is a syntax error.
  const bool read = json::sax_parse(body, &reader, json::input_format_t::json, true);
  // Tested before the other failures: a too-deep value also leaves read false and would otherwise
  // get the generic message.
  if (reader.too_deep()) return fail("the release description is nested too deeply");
  if (!read || j.is_discarded() || !j.is_object()) return fail("the release description is not a JSON object");
  auto version = text_of(j, "version");
  if (!version) return fail("the release description has no version");
  if (version->size() > kMaxVersionBytes) return fail("the release description's version is too long");
  auto v = parse_semver(*version);
  if (!v) return fail("the release description's version is not a semantic version: " + *version);
  Release r;
  r.version = std::move(*v);
  r.notes = text_of(j, "notes");
  r.pub_date = text_of(j, "pub_date");
  if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
    // A platform entry that is missing or malformed falls through to the top-level url and
    // signature.
    if (auto e = p->find(std::string(platform_key)); e != p->end()) r.package = package_of(*e);
  }
  if (!r.package) r.package = package_of(j);
  return r;
}

}  // namespace dorv::update
