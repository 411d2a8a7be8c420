/*
 * Parses the manifest JSON without exceptions. A parse callback first catches repeated keys, then
 * the Pack record and its PackFile records are walked field by field, and the first failing
 * field's error ends the walk. Each record may be an object read by key or an array read by
 * position, and Fields handles both shapes. The remaining functions derive the progress total and
 * the mirror paths from a parsed Pack.
 */
#include "aiget/pack_manifest.h"

#include "aiget/plain_name.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace dorv::aiget {

namespace {

using nlohmann::json;

// Describes a value for error text; strings show their JSON form, quotes included.
std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::unexpected<Error> wrong_type(const json& v, std::string_view expected) {
  return fail("invalid type: " + kind_of(v) + ", expected " + std::string(expected));
}

Result<std::string> as_text(const json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return v.get_ref<const std::string&>();
}

// Only non-negative integers pass: floats such as 1.0 and strings get the type error, while
// negative integers get the value error.
Result<std::uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // "-0" reads as a signed zero; every other signed value is negative.
  if (v.is_number_integer() && v.get<std::int64_t>() == 0) return 0;
  if (v.is_number_integer()) return fail("invalid value: " + kind_of(v) + ", expected u64");
  return wrong_type(v, "u64");
}

// One record's fields by name or by position. Duplicate keys never reach
// here: the parse itself refuses them.
struct Fields {
  const json& record;
  std::string_view name;  // "struct Pack"
  std::size_t count;      // fields in order
  std::size_t required;   // leading fields an array must hold

  // Example for PackFile (count 4, required 3): an array of 2 fails with "expected struct PackFile
  // with 4 elements", 3 or 4 pass, and 5 fails as too long. An object of any size passes here, and
  // missing keys are found field by field.
  Result<void> check_shape() const {
    if (record.is_object()) return {};
    if (!record.is_array()) return wrong_type(record, name);
    if (record.size() < required)
      return fail("invalid length " + std::to_string(record.size()) + ", expected " + std::string(name) + " with " +
                  std::to_string(count) + " elements");
    if (record.size() > count)
      return fail("invalid length " + std::to_string(record.size()) + ", expected fewer elements in array");
    return {};
  }
  // The field's value, or nothing when it is absent.
  const json* get(std::size_t index, const char* key) const {
    // By position, an index past the array's end reads as absent, so a 3-element PackFile array
    // leaves size at 0.
    if (record.is_array()) return index < record.size() ? &record[index] : nullptr;
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
};

std::unexpected<Error> missing(const char* key) { return fail(std::string("missing field `") + key + "`"); }

Result<PackFile> read_file(const json& v) {
  Fields f{v, "struct PackFile", 4, 3};
  if (auto ok = f.check_shape(); !ok) return std::unexpected(ok.error());
  PackFile out;
  // An object may leave out "as", which then stays empty; the engine's name is never used, and
  // listed files are checked by name in read_record.
  if (const json* as = f.get(0, "as")) {
    auto t = as_text(*as);
    if (!t) return std::unexpected(t.error());
    out.as = *t;
  } else if (v.is_array()) {
    return missing("as");
  }
  const json* url = f.get(1, "url");
  if (!url) return missing("url");
  auto u = as_text(*url);
  if (!u) return std::unexpected(u.error());
  out.url = *u;
  const json* sha = f.get(2, "sha256");
  if (!sha) return missing("sha256");
  auto s = as_text(*sha);
  if (!s) return std::unexpected(s.error());
  out.sha256 = *s;
  if (const json* size = f.get(3, "size")) {
    auto n = as_u64(*size);
    if (!n) return std::unexpected(n.error());
    out.size = *n;
  }
  return out;
}

Result<Pack> read_record(const json& v) {
  Fields f{v, "struct Pack", 4, 4};
  if (auto ok = f.check_shape(); !ok) return std::unexpected(ok.error());
  Pack out;
  const json* pack = f.get(0, "pack");
  if (!pack) return missing("pack");
  auto p = as_text(*pack);
  if (!p) return std::unexpected(p.error());
  out.pack = *p;
  const json* mirror = f.get(1, "mirror");
  if (!mirror) return missing("mirror");
  auto m = as_text(*mirror);
  if (!m) return std::unexpected(m.error());
  out.mirror = *m;
  const json* engine = f.get(2, "engine");
  if (!engine) return missing("engine");
  auto e = read_file(*engine);
  if (!e) return std::unexpected(e.error());
  out.engine = std::move(*e);
  const json* files = f.get(3, "files");
  if (!files) return missing("files");
  if (!files->is_array()) return wrong_type(*files, "a sequence");
  for (const json& item : *files) {
    auto file = read_file(item);
    if (!file) return std::unexpected(file.error());
    // Each listed file's name must pass plain_file_name before it is kept, since it becomes a name
    // in the AI folder.
    if (!plain_file_name(file->as)) return fail(invalid_file_name_text(file->as));
    out.files.push_back(std::move(*file));
  }
  return out;
}

}  // namespace

Result<Pack> read_pack(std::string_view text) {
  // The parser keeps the last of two equal keys; the callback sees every key
  // of every object as it is read, so a second one is caught here.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> twice;
  // One key set per open object, so equal keys in sibling or nested objects do not clash; only the
  // first repeated key is recorded.
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !twice)
          twice = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  json v = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  if (v.is_discarded()) return fail("the manifest is not one JSON value");
  // The repeat check comes after the syntax check, so broken text reports the parse failure even
  // when a key was repeated earlier.
  if (twice) return fail("duplicate field `" + *twice + "`");
  return read_record(v);
}

std::uint64_t manifest_total(const Pack& pack) {
  std::uint64_t total = pack.engine.size;
  for (const auto& f : pack.files) total += f.size;
  return total;
}

// Example: a digest written "ABCDEF0123456789…" gives "engine-ABCDEF012345.zip". Letter case is
// kept, and a digest shorter than 12 characters is used whole.
std::string engine_mirror_path(const PackFile& engine) { return "engine-" + engine.sha256.substr(0, 12) + ".zip"; }

std::string file_mirror_path(const Pack& pack, const PackFile& file) { return pack.pack + "/" + file.as; }

}  // namespace dorv::aiget
