#pragma once
// Semantic versions (major.minor.patch, "-" pre-release, "+" build) and the
// order in which updates are offered.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorv::update {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers
  std::vector<std::string> build;  // dot-separated identifiers
};

// Strict form: no leading "v", no leading zeros in numbers, identifiers of
// ASCII letters, digits and hyphens.
std::optional<SemVer> parse_semver(std::string_view text);
std::string semver_text(const SemVer& v);

// Major, minor and patch numerically; then a version with a pre-release
// orders before the same one without; pre-release identifiers one by one
// (numbers numerically and before words, words in ASCII order, a shorter
// list first); build metadata the same way as the last tie-break, none
// before some.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace dorv::update
