#pragma once
// The AI pack manifest: the engine archive and the files that go straight
// into the AI folder, each pinned to its SHA-256 digest, with a primary
// address and one mirror shared by all files.
//
// A record is a JSON object with exactly the keys below (others are
// skipped), or a JSON array of its values in field order. A missing required
// key, a key given twice or a value of the wrong type makes the whole read
// fail; nothing here throws.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace dorv::aiget {

struct PackFile {
  std::string as;  // the name in the AI folder; empty when absent
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;  // for progress before the sizes are probed
};

struct Pack {
  std::string pack;    // the pack's version word, a folder of the mirror
  std::string mirror;  // https address of the mirror folder, no trailing "/"
  PackFile engine;     // a ZIP archive; its `as` is not used
  std::vector<PackFile> files;
};

// Reads one manifest text. The error names the record that failed, as
// "struct Pack" or "struct PackFile".
Result<Pack> read_pack(std::string_view text);

// The engine's size plus every file's, as a wrapping 64-bit sum.
std::uint64_t manifest_total(const Pack& pack);

// The mirror paths, joined to the mirror as mirror + "/" + path: "engine-",
// the first 12 digest characters as written, ".zip" for the engine;
std::string engine_mirror_path(const PackFile& engine);
// pack + "/" + as for the other files.
std::string file_mirror_path(const Pack& pack, const PackFile& file);

}  // namespace dorv::aiget
