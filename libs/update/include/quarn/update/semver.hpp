#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional "-pre.release", optional
// "+build"), ranked by the precedence rules of Semantic Versioning 2.0.0.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// The whole text must be a version: no leading 'v', no leading zeros in the
// numbers, identifiers of [0-9A-Za-z-] only.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: the numbers, then the pre-release (none ranks above any). Build
// metadata does not take part, so a release that differs from the running one
// only in its build metadata is not newer (which would offer it for ever).
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace quarn::update
