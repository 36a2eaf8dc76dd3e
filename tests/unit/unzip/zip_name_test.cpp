#include "unzip/zip_name.hpp"

#include <gtest/gtest.h>

namespace {

using ql::commands::cp437_to_utf8;
using ql::commands::decode_entry_name;
using ql::commands::NameEncoding;
using ql::commands::sanitized_components;
using ql::commands::utf8_lossy;

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"x86_64", "x86_64"},
      {"a\xF0\x9F\x98\x80z", "a\U0001F600z"},
      {"\xFF", "\uFFFD"},
      {"\xE2\x82", "\uFFFD"},                      // cut short: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},      // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xC3\xA9\x80", "é\uFFFD"},
      {"\xC1\xBF", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.bytes;
}

TEST(Cp437, MapsTheUpperHalfAndKeepsAscii) {
  EXPECT_EQ(cp437_to_utf8("plain ~\x7F"), "plain ~\x7F");
  EXPECT_EQ(cp437_to_utf8("\x80\x81\x9B\xB0\xC5\xE0\xE3\xF8\xFB\xFE\xFF"), "Çü¢░┼απ°√■\u00A0");
}

TEST(EntryName, IsCutAtItsFirstNul) {
  EXPECT_EQ(decode_entry_name(std::string("a/b\0c/d", 7), NameEncoding::utf8), "a/b");
  EXPECT_EQ(decode_entry_name(std::string("\x81\0\x81", 3), NameEncoding::cp437), "ü");
}

TEST(SanitizedComponents, KeepsOnlyOrdinaryComponents) {
  using Parts = std::vector<std::string>;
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
