#pragma once
// Minisign signatures: Ed25519 over the file itself ("Ed", the legacy form)
// or over its BLAKE2b-512 digest ("ED"), plus a global signature over the
// signature and its trusted comment.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace dorv::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Standard base64 with padding; nothing else is accepted.
Result<std::string> base64_decode(std::string_view text);

// The text of a minisign public key file: a comment line, then the key line.
Result<MinisignKey> parse_minisign_key(std::string_view file_text);

// Checks data against the text of a minisign signature file. Fails with a
// short text that says what did not match.
Result<void> minisign_verify(const MinisignKey& key, std::string_view signature_file,
                             std::span<const std::uint8_t> data);

}  // namespace dorv::update
