/*
 * Tests minisign verification against signatures made by two key pairs that are created once for
 * the whole suite. Each test writes its data to a file, signs it with Keys, decodes the base64
 * signature text and passes it, with the parsed public key, to minisign_verify. Every refusal is
 * checked by its exact error text. The cases cover tampered data or comment, legacy signatures,
 * keys and key ids that do not match, malformed text, and the base64 and key parsers.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "temp_dir.h"
#include "update_site.h"

namespace dorv::update {
namespace {

using namespace testing;

struct MinisignTest : ::testing::Test {
  static inline test::TempDir* key_dir = nullptr;
  static inline Keys* keys = nullptr;
  static inline Keys* other = nullptr;
  test::TempDir dir{"dorv-minisign-"};
  // The key pairs are created once and reach the tests through these static pointers;
  // TearDownTestSuite deletes both pairs before the folder they live in.
  static void SetUpTestSuite() {
    key_dir = new test::TempDir("dorv-minisign-keys-");
    keys = new Keys(*key_dir / "a");
    other = new Keys(*key_dir / "b");
  }
  static void TearDownTestSuite() {
    delete keys;
    delete other;
    delete key_dir;
  }

  // Decodes the pair's base64 public key text and parses it into the form that minisign_verify
  // takes.
  MinisignKey key(const Keys& k) { return parse_minisign_key(*base64_decode(k.pubkey)).value(); }
  // Views the string's bytes without copying them, so the string must outlive the span.
  std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }
};

TEST_F(MinisignTest, APrehashedSignatureVerifiesAndAnyChangeFails) {
  std::string data = "the new program\n" + std::string(100000, 'x');
  write_text(dir / "pkg", data);
  // The second line of the decoded text is the base64 signature line, and its first bytes name the
  // algorithm.
  std::string sig = *base64_decode(keys->sign(dir / "pkg"));
  EXPECT_EQ(sig.substr(sig.find('\n') + 1, 2), "RU");  // "ED" in base64
  EXPECT_TRUE(minisign_verify(key(*keys), sig, bytes(data)));
  std::string tampered = data;
  // Flipping one bit of the data must fail the data signature, and so must appending one byte.
  tampered[5] ^= 1;
  EXPECT_EQ(minisign_verify(key(*keys), sig, bytes(tampered)).error().text, "The signature verification failed");
  EXPECT_EQ(minisign_verify(key(*keys), sig, bytes(data + "!")).error().text, "The signature verification failed");
  // The trusted comment cannot be changed either.
  std::string comment = sig;
  // Editing the comment line leaves the data signature valid, so only the second signature, the
  // one over the comment, can catch the change.
  comment.replace(comment.find("timestamp:1"), 11, "timestamp:2");
  EXPECT_EQ(minisign_verify(key(*keys), comment, bytes(data)).error().text,
            "The trusted comment's signature verification failed");
}

// Only the prehashed form is accepted: a legacy signature is refused, and a
// prehashed one relabelled as legacy cannot pass for its digest, the 64
// bytes that it really signs.
TEST_F(MinisignTest, LegacySignaturesAreRefused) {
  std::string data = "the new program";
  write_text(dir / "pkg", data);
  std::string sig = *base64_decode(keys->sign(dir / "pkg"));
  const std::size_t line = sig.find('\n') + 1;
  const std::size_t end = sig.find('\n', line);
  // raw is the decoded signature line; only its second byte is changed before it is re-encoded and
  // put back between the same lines.
  std::string raw = *base64_decode(sig.substr(line, end - line));
  raw[1] = 'd';  // "ED" becomes "Ed"
  std::string relabelled = sig.substr(0, line) + base64(raw) + sig.substr(end);
  unsigned char digest[64];
  unsigned int n = 0;
  // A prehashed signature signs the BLAKE2b-512 digest of the data. Handing over that digest as
  // the data, under the legacy label, must still be refused for its algorithm.
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr), 1);
  std::string digest_file(reinterpret_cast<const char*>(digest), n);
  auto relabelled_refused = minisign_verify(key(*keys), relabelled, bytes(digest_file));
  ASSERT_FALSE(relabelled_refused);
  EXPECT_EQ(relabelled_refused.error().text, "unsupported signature algorithm");

  // The true argument asks Keys for a legacy signature of the same file.
  std::string legacy = *base64_decode(keys->sign(dir / "pkg", true));
  auto refused = minisign_verify(key(*keys), legacy, bytes(data));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unsupported signature algorithm");
}

TEST_F(MinisignTest, AnotherKeyOrAForgedKeyIdIsRefused) {
  std::string data = "package";
  write_text(dir / "pkg", data);
  std::string sig = *base64_decode(other->sign(dir / "pkg"));
  EXPECT_EQ(minisign_verify(key(*keys), sig, bytes(data)).error().text,
            "The signature was made with a different key than the trusted one");
  // The other key's signature relabelled with our key id still fails.
  MinisignKey forged = key(*other);
  // forged keeps the other pair's key id, which matches the signature's, but carries our public
  // key. The id check therefore passes, and only the signature check can refuse it.
  forged.public_key = key(*keys).public_key;
  EXPECT_EQ(minisign_verify(forged, sig, bytes(data)).error().text, "The signature verification failed");
}

TEST_F(MinisignTest, MalformedInputIsRefused) {
  // Empty text, a lone comment line, lines whose base64 is too short, and text with no structure
  // all give the same error.
  for (const char* bad : {"", "untrusted comment: x\n", "untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n",
                          "not a signature at all"})
    EXPECT_EQ(minisign_verify(key(*keys), bad, bytes("x")).error().text, "invalid signature") << bad;
  // Base64 must come in whole groups of four characters from the standard alphabet; the padded
  // group decodes to its two bytes.
  EXPECT_FALSE(base64_decode("abc"));
  EXPECT_FALSE(base64_decode("ab!="));
  EXPECT_EQ(*base64_decode("aGk="), "hi");
  // A key line that decodes to only three bytes is too short to hold an id and a key.
  EXPECT_FALSE(parse_minisign_key("untrusted comment: k\nAAAA\n"));
}

TEST_F(MinisignTest, ThePlaceholderKeyIsAMinisignKey) {
  auto text = base64_decode(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjVDNDZDQkFFMUJGNDExMwpSV1FUUWIvaHVtekU5YW5FazNGcTFJMEp2"
      "MWREYXhuUnp2SkpGc0lOMzZiUkZNUURXZU43cDBnMgo=");
  ASSERT_TRUE(text);
  auto k = parse_minisign_key(*text);
  ASSERT_TRUE(k);
  // The id prints as the little-endian number of its eight bytes.
  EXPECT_EQ(k->key_id[0], 0x13);
  EXPECT_EQ(k->key_id[7], 0xF5);
}

}  // namespace
}  // namespace dorv::update
