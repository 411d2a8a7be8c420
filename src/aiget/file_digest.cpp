/*
 * Hashes a file with OpenSSL's EVP interface, reading it at growing offsets into one reused 1 MiB
 * buffer until a read returns nothing, then turns the 32-byte digest into text. The context is
 * freed by its unique_ptr on every return.
 */
#include "aiget/file_digest.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace dorv::aiget {

namespace {
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
constexpr std::size_t kPieceBytes = 1024 * 1024;
}  // namespace

Result<Sha256> file_sha256(const fs::File& file) {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is not available");
  std::vector<std::uint8_t> buf(kPieceBytes);
  std::uint64_t at = 0;
  for (;;) {
    TRY(got, file.read_at(at, buf.data(), buf.size()));
    // A read of zero bytes is taken as the end of the file, so an empty file hashes as no input.
    if (*got == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), *got);
    at += *got;
  }
  Sha256 out;
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) return fail("SHA-256 failed");
  return out;
}

std::string digest_hex(const Sha256& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (std::uint8_t b : digest) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

}  // namespace dorv::aiget
