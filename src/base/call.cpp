/*
 * Reads a call's named keys and headers: each key reader finds the key in the JSON payload, treats
 * absence (and, for the optional ones, null) as no value, then checks the type, with errors naming
 * key and command. The header helpers admit only tab and printable ASCII, then parse a bounded
 * decimal number.
 */
#include "base/call.h"

#include "base/text.h"

namespace dorv {

// A linear scan that lowercases both sides each time; when a name was added twice, the first one
// wins.
const std::string* Headers::find(std::string_view name) const {
  std::string want = ascii_lower(name);
  for (const auto& [k, v] : items_)
    if (ascii_lower(k) == want) return &v;
  return nullptr;
}

namespace {

std::string key_error(const Call& call, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + call.command + "`: " + detail;
}

// How a JSON value is described when it does not fit the expected type.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() keeps the text quoted and escaped, so a string value shows as string "abc".
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// The key's JSON value; nullptr when missing. Fails for a raw body.
Result<const Json*> find_key(const Call& call, std::string_view key) {
  if (call.is_raw())
    return fail(key_error(call, key,
                          "command " + call.command + " expected a value for key " + std::string(key) +
                              " but the IPC call used a bytes payload"));
  const Json& obj = std::get<Json>(call.payload);
  // A payload that is not an object reads as every key missing: required keys fail as missing,
  // optional ones come back empty.
  if (!obj.is_object()) return static_cast<const Json*>(nullptr);
  auto it = obj.find(std::string(key));
  if (it == obj.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

std::string missing(const Call& call, std::string_view key) {
  return key_error(call, key, "command " + call.command + " missing required key " + std::string(key));
}

Result<std::uint64_t> as_unsigned(const Call& call, std::string_view key, const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    // A signed JSON integer counts when it is not negative; -1 fails as an invalid value, not an
    // invalid type.
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return fail(key_error(call, key, "invalid value: " + describe(v) + ", expected u64"));
  }
  return fail(key_error(call, key, "invalid type: " + describe(v) + ", expected u64"));
}

Result<std::string> as_text(const Call& call, std::string_view key, const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return fail(key_error(call, key, "invalid type: " + describe(v) + ", expected a string"));
}

}  // namespace

Result<std::string> key_text(const Call& call, std::string_view key) {
  TRY(v, find_key(call, key));
  if (!*v) return fail(missing(call, key));
  return as_text(call, key, **v);
}

Result<std::uint64_t> key_unsigned(const Call& call, std::string_view key) {
  TRY(v, find_key(call, key));
  if (!*v) return fail(missing(call, key));
  return as_unsigned(call, key, **v);
}

Result<std::optional<std::uint64_t>> key_opt_unsigned(const Call& call, std::string_view key) {
  TRY(v, find_key(call, key));
  // Null counts as absent only for the optional readers; key_unsigned given null fails with
  // "invalid type: null".
  if (!*v || (*v)->is_null()) return std::optional<std::uint64_t>{};
  return as_unsigned(call, key, **v);
}

Result<std::optional<std::string>> key_opt_text(const Call& call, std::string_view key) {
  TRY(v, find_key(call, key));
  if (!*v || (*v)->is_null()) return std::optional<std::string>{};
  return as_text(call, key, **v);
}

std::optional<std::string> header_text(const Headers& headers, std::string_view name) {
  const std::string* v = headers.find(name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return *v;
}

std::optional<std::uint64_t> header_number(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view s = *value;
  // Only one leading plus is skipped, so "++5" fails on the second plus and "+" alone is empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: with n at 1844674407370955161 and digit 6, (UINT64_MAX-6)/10 is
    // 1844674407370955160, so the value would pass 2^64-1 and is refused; digit 5 still fits.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace dorv
