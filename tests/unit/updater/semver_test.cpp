/*
 * Checks version parsing, its error messages and two orderings. Most tests turn texts into Version
 * values through the `parsed` helper, then compare the parts, the text written back or the
 * ranking. compare_precedence leaves build metadata out, while compare_for_install uses it to
 * break ties, and should_install must agree with the latter.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace ql::updater {
namespace {

// Reports a failed parse without ending the test, since the ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with a default Version, so further
// failures after this one may only be its consequence.
Version parsed(const std::string& text) {
  auto v = parse_version(text);
  // The error is read only when parsing failed, as a parsed version holds none.
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v.value_or(Version{});
}

// The first hyphen after the patch number opens the pre-release part, and later ones belong to
// identifiers, as in `x-y`. Identifiers stay strings, which is how `007` keeps its zeros.
TEST(SemverParse, ValidTextsKeepTheirParts) {
  auto v = parsed("3.4.2-beta.11.x-y+build.007");
  EXPECT_EQ(v.major, 3u);
  EXPECT_EQ(v.minor, 4u);
  EXPECT_EQ(v.patch, 2u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"beta", "11", "x-y"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"build", "007"}));
  // Writing a parsed version back must give the same text. 18446744073709551615 is the largest
  // 64-bit unsigned value, and `1.0.0--+--` has the pre-release identifier `-` and the build
  // identifier `--`.
  for (const char* text : {"0.0.0", "3.4.1", "18446744073709551615.0.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0--+--", "1.0.0+01.0"})
    EXPECT_EQ(parsed(text).text(), text);
}

// Each message quotes the whole input before naming the fault. 18446744073709551616 is one more
// than 64 bits can hold, so it is refused rather than wrapped to 0. Leading zeros are refused in
// numeric pre-release identifiers but allowed in build metadata, and a multi-byte character is
// reported by its first byte.
TEST(SemverParse, InvalidTextsNameTheFault) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "invalid version ``: expected the major version number, found the end of the text"},
      {"V3.4.2", "invalid version `V3.4.2`: expected the major version number, found `V`"},
      {"3.4", "invalid version `3.4`: expected `.` after the minor version number, found the end of the text"},
      {"3,4.1", "invalid version `3,4.1`: expected `.` after the major version number, found `,`"},
      {"3.4.", "invalid version `3.4.`: expected the patch version number, found the end of the text"},
      {"03.4.1", "invalid version `03.4.1`: the major version number has a leading zero"},
      {"3.04.1", "invalid version `3.04.1`: the minor version number has a leading zero"},
      {"3.4.1.0", "invalid version `3.4.1.0`: unexpected `.` after the patch version number"},
      {"3.4.1 ", "invalid version `3.4.1 `: unexpected byte 0x20 after the patch version number"},
      {"18446744073709551616.0.0", "invalid version `18446744073709551616.0.0`: the major version number is too large"},
      {"3.4.1-", "invalid version `3.4.1-`: empty pre-release identifier"},
      {"3.4.1-a..b", "invalid version `3.4.1-a..b`: empty pre-release identifier"},
      {"3.4.1-01", "invalid version `3.4.1-01`: the numeric pre-release identifier `01` has a leading zero"},
      {"3.4.1-be_ta", "invalid version `3.4.1-be_ta`: unexpected `_` in the pre-release identifiers"},
      {"3.4.1+", "invalid version `3.4.1+`: empty build metadata identifier"},
      {"3.4.1+a.", "invalid version `3.4.1+a.`: empty build metadata identifier"},
      {"3.4.1+a+b", "invalid version `3.4.1+a+b`: unexpected `+` in the build metadata identifiers"},
      {"3.4.1+\xC3\xA9", "invalid version `3.4.1+\xC3\xA9`: unexpected byte 0xC3 in the build metadata identifiers"},
  };
  for (const auto& c : cases) {
    auto v = parse_version(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.message);
  }
}

// Build metadata counts only when precedence is equal. For `3.4.1+1` against `3.4.1+01` the values
// tie and the extra zero ranks higher, yet `3.4.1+01` still ranks below `3.4.1+2` because the
// value is compared first.
TEST(SemverOrder, InstallOrderingTable) {
  // Each pair: `lower` ranks strictly below `higher`.
  struct Case {
    const char* lower;
    const char* higher;
  } cases[] = {
      {"3.4.1", "3.4.2"},
      {"3.4.1", "3.5.0"},
      {"3.9.9", "4.0.0"},
      {"3.4.9", "3.4.10"},  // numeric, not textual
      {"3.4.1", "3.4.2-beta"},
      {"3.4.1-beta", "3.4.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-rc.1+zzz", "1.0.0"},  // precedence decides before metadata
      {"3.4.1", "3.4.1+1"},
      {"3.4.1+1", "3.4.1+2"},
      {"3.4.1+9", "3.4.1+10"},
      {"3.4.1+1", "3.4.1+01"},  // equal value: more leading zeros ranks higher
      {"3.4.1+01", "3.4.1+2"},
      {"3.4.1+9999", "3.4.1+99999999999999999999999"},
      {"3.4.1+99", "3.4.1+a"},  // digits rank below the others
      {"3.4.1+B", "3.4.1+a"},   // ASCII order
      {"3.4.1+a", "3.4.1+a.0"},
      {"3.4.1-beta+2", "3.4.1-beta+b"},
  };
  for (const auto& c : cases) {
    Version lower = parsed(c.lower), higher = parsed(c.higher);
    // Both directions are checked, so a comparison that is not antisymmetric fails even if one
    // direction happens to be right.
    EXPECT_TRUE(compare_for_install(lower, higher) < 0) << c.lower << " < " << c.higher;
    EXPECT_TRUE(compare_for_install(higher, lower) > 0) << c.higher << " > " << c.lower;
    // The candidate is the first argument and the installed version the second; swapping them
    // would turn updates into downgrades.
    EXPECT_TRUE(should_install(higher, lower)) << c.higher << " over " << c.lower;
    EXPECT_FALSE(should_install(lower, higher)) << c.lower << " over " << c.higher;
  }
}

// An equal version must not be offered again, also when it has pre-release or build parts.
TEST(SemverOrder, EqualVersionsAreNotInstalled) {
  for (const char* text : {"3.4.1", "3.4.1-beta.1", "3.4.1+007.x"}) {
    EXPECT_TRUE(compare_for_install(parsed(text), parsed(text)) == 0) << text;
    EXPECT_FALSE(should_install(parsed(text), parsed(text))) << text;
  }
}

// In the last pair `a` ranks below `b` and decides the order, although the build number 9 is
// greater than 1.
TEST(SemverOrder, PrecedenceIgnoresBuildMetadata) {
  EXPECT_TRUE(compare_precedence(parsed("3.4.1+1"), parsed("3.4.1")) == 0);
  EXPECT_TRUE(compare_precedence(parsed("3.4.1+a"), parsed("3.4.1+1")) == 0);
  EXPECT_TRUE(compare_precedence(parsed("3.4.1-a+9"), parsed("3.4.1-b+1")) < 0);
}

}  // namespace
}  // namespace ql::updater
