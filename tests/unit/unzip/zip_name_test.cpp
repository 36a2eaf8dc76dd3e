/*
 * Checks how entry names become text and then path components, by comparing literal inputs with
 * their expected results.
 */
#include "unzip/zip_name.hpp"

#include <gtest/gtest.h>

namespace ql::unzip {
namespace {

TEST(Cp437, MapsTheUpperHalfAndKeepsAscii) {
  EXPECT_EQ(cp437_to_utf8("plain ~\x7F"), "plain ~\x7F");
  EXPECT_EQ(cp437_to_utf8("\x80\x81\x9B\xB0\xC5\xE0\xE3\xF8\xFB\xFE\xFF"), "Çü¢░┼απ°√■\u00A0");
}

TEST(EntryName, IsCutAtItsFirstNul) {
  // The explicit length 7 keeps the NUL and what follows it in the string; without it the literal
  // would already end at "a/b".
  EXPECT_EQ(decode_entry_name(std::string("a/b\0c/d", 7), NameEncoding::utf8), "a/b");
  EXPECT_EQ(decode_entry_name(std::string("\x81\0\x81", 3), NameEncoding::cp437), "ü");
}

TEST(SanitizedComponents, KeepsOnlyOrdinaryComponents) {
  using Parts = std::vector<std::string>;
  // A ".." is dropped and does not take the component before it away: "./a/./b/../c/" gives a, b,
  // c and not a, c.
  const struct {
    std::string name;
    Parts expected;
  } cases[] = {
      {"../../x", {"x"}},
      {"/etc/y", {"etc", "y"}},
      {"a\\b", {"a", "b"}},
      {"..\\..\\w", {"w"}},
      {"./a/./b/../c/", {"a", "b", "c"}},
      {"a//b", {"a", "b"}},
      {"C:\\x", {"C:", "x"}},
      {"...", {"..."}},
      {"/", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitized_components(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace ql::unzip
