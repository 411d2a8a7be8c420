/*
 * Parses minisign public-key and signature files and checks them with OpenSSL. The key's second
 * line decodes to "Ed", an 8-byte key id and a 32-byte Ed25519 key. A signature passes only when
 * its Ed25519 signature over the BLAKE2b-512 digest of the data verifies, and the global signature
 * over that signature plus the trusted comment also verifies.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace dorv::update {

namespace {

constexpr const char* kBadSignature = "The signature verification failed";

// Splits on '\n' and drops one trailing '\r' per line; blank lines in the middle are kept, and a
// final newline adds no empty line. Example: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Any OpenSSL setup failure also yields false. Ed25519 takes no separate digest, hence the null
// digest and the one-shot verify.
bool ed25519_verify(const MinisignKey& key, std::span<const std::uint8_t> sig, std::span<const std::uint8_t> msg) {
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// Also requires OpenSSL to report exactly 64 output bytes.
bool blake2b512(std::span<const std::uint8_t> data, std::array<std::uint8_t, 64>& out) {
  unsigned int n = 0;
  return EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) == 1 && n == 64;
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Every 4 characters decode to 3 bytes, and padding is then trimmed. Example: "QQ==" decodes to 3
// bytes, pad is 2, and 1 byte is returned.
Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64");
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return fail("invalid base64");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  // The decoder must have produced the full 3-per-4 length before the padding is trimmed.
  if (static_cast<std::size_t>(n) != out.size()) return fail("invalid base64");
  out.resize(out.size() - pad);
  return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view file_text) {
  auto ls = lines(file_text);
  if (ls.size() < 2 || !ls[0].starts_with("untrusted comment:")) return fail("invalid public key");
  auto raw = base64_decode(ls[1]);
  // 42 bytes: 2 algorithm bytes, an 8-byte key id and a 32-byte public key.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("invalid public key");
  MinisignKey k;
  std::copy(raw->begin() + 2, raw->begin() + 10, k.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), k.public_key.begin());
  return k;
}

Result<void> minisign_verify(const MinisignKey& key, std::string_view signature_file,
                             std::span<const std::uint8_t> data) {
  auto ls = lines(signature_file);
  constexpr std::string_view trusted = "trusted comment: ";
  if (ls.size() < 4 || !ls[0].starts_with("untrusted comment:") || !ls[2].starts_with(trusted))
    return fail("invalid signature");
  auto sig = base64_decode(ls[1]);
  auto global = base64_decode(ls[3]);
  // 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte signature; the global signature is
  // a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return fail("invalid signature");
  // Only the prehashed form ("ED", minisign's default, which -H requires).
  // The algorithm bytes are not covered by the global signature, so a
  // legacy form ("Ed") accepted beside it would let a prehashed signature,
  // relabelled, pass for its 64-byte digest taken as the package.
  std::string_view alg = std::string_view(*sig).substr(0, 2);
  if (alg != "ED") return fail("unsupported signature algorithm");
  // Checking the key id first gives a wrong key its own message instead of a generic verification
  // failure.
  if (std::memcmp(key.key_id.data(), sig->data() + 2, key.key_id.size()) != 0)
    return fail("The signature was made with a different key than the trusted one");
  auto signature = bytes(std::string_view(*sig).substr(10));

  std::array<std::uint8_t, 64> digest{};
  // The Ed25519 check is made over the 64-byte digest, not over the data itself.
  if (!blake2b512(data, digest)) return fail(kBadSignature);
  if (!ed25519_verify(key, signature, digest)) return fail(kBadSignature);

  // The trusted comment is bound to the signature by the global signature.
  std::string signed_comment(signature.begin(), signature.end());
  // The signed text is the 64 signature bytes followed by the comment after its "trusted comment:
  // " prefix.
  signed_comment += ls[2].substr(trusted.size());
  if (!ed25519_verify(key, bytes(*global), bytes(signed_comment)))
    return fail("The trusted comment's signature verification failed");
  return {};
}

}  // namespace dorv::update
