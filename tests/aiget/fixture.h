#pragma once
// Shared by the AI pack tests: temporary folders, ZIP files made on the
// spot, and small file helpers.
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "temp_dir.h"

namespace dorv::aiget::test {

namespace stdfs = std::filesystem;

using dorv::test::TempDir;

inline void put(const stdfs::path& p, std::string_view text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string sha256_hex(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

struct ZipEntry {
  std::string name;
  std::string data;
  bool folder = false;
  bool encrypt = false;
  bool store = false;    // no compression, so the bytes stand in the file
  bool symlink = false;  // marked as a Unix symbolic link
};

// Writes a ZIP file with the entries in order; false when libzip refused.
inline bool make_zip(const stdfs::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  bool ok = true;
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (e.folder) {
      idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
    }
    if (idx < 0) {
      ok = false;
      continue;
    }
    auto i = static_cast<zip_uint64_t>(idx);
    if (e.store) ok &= zip_set_file_compression(z, i, ZIP_CM_STORE, 0) == 0;
    if (e.encrypt) ok &= zip_file_set_encryption(z, i, ZIP_EM_AES_256, "secret") == 0;
    if (e.symlink) ok &= zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (0120777u) << 16) == 0;
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  return ok;
}

}  // namespace dorv::aiget::test
