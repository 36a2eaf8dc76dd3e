#pragma once
// Semantic Versioning 2.0.0 versions and the ordering that decides whether a published build
// replaces the running one.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ql::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers between "-" and "+"
  std::vector<std::string> build;        // identifiers after "+"

  // The version written out; equal to the text it was parsed from.
  std::string text() const;
};

// Parses a strict Semantic Versioning 2.0.0 text ("1.2.3-rc.1+build.5"); failure: a message that
// quotes the text and names what is wrong.
Result<Version> parse_version(std::string_view text);

// Semantic Versioning precedence: build metadata is not looked at.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, then build metadata where precedence calls the two equal: identifiers left to right,
// all-digit ones by value (more leading zeros ranks higher on equal value) and below the others,
// the others in ASCII order; metadata that runs out first ranks lower, none ranks below any.
std::strong_ordering compare_for_install(const Version& a, const Version& b);

// True when `published` ranks above `current` in compare_for_install.
bool should_install(const Version& published, const Version& current);

}  // namespace ql::updater
