/*
 * Table tests for UTF-8 decoding, hexadecimal digits, percent escapes and text replacement. The
 * first table fixes how far the decoder advances over ill-formed bytes, and the lossy conversions
 * are expected to put one U+FFFD for each such step. The percent tests then run the same input
 * through a byte-exact and a lossy decoder to show where the two differ.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

namespace ql::support {
namespace {

// Ill-formed rows expect code point 0 and a length of at least 1, so a caller stepping by the
// length still moves on. In E2 82 78 the first two bytes begin a valid sequence and `x` breaks it,
// giving length 2 with `x` left for the next step. In E0 80 80 the second byte is already out of
// range after E0, so the length is 1.
TEST(NextCodePoint, DecodesAndMeasuresEachSequence) {
  const struct {
    std::string text;
    std::size_t at;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", 0, U'a', 1, true},
      {std::string("\0", 1), 0, 0, 1, true},
      {"\x7F", 0, 0x7F, 1, true},
      {"\xC2\x80", 0, 0x80, 2, true},
      {"\xDF\xBF", 0, 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0, 0x800, 3, true},
      {"\xE2\x82\xAC", 0, 0x20AC, 3, true},
      {"\xED\x9F\xBF", 0, 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0, 0xE000, 3, true},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4, true},
      {"x\xC3\xA9", 1, 0xE9, 2, true},
      // Ill-formed: the length is that of the maximal ill-formed part.
      {"\x80", 0, 0, 1, false},  // a continuation byte
      {"\xBF\x80", 0, 0, 1, false},
      {"\xC0\x80", 0, 0, 1, false},  // overlong leads
      {"\xC1\xBF", 0, 0, 1, false},
      {"\xF5\x80\x80\x80", 0, 0, 1, false},  // past U+10FFFF from the lead on
      {"\xFF", 0, 0, 1, false},
      {"\xE0\x80\x80", 0, 0, 1, false},  // overlong
      {"\xF0\x8F\xBF\xBF", 0, 0, 1, false},
      {"\xED\xA0\x80", 0, 0, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0, 0, 1, false},  // past U+10FFFF
      {"\xC3", 0, 0, 1, false},              // cut short by the end
      {"\xE2\x82", 0, 0, 2, false},
      {"\xF0\x9F\x98", 0, 0, 3, false},
      {"\xE2\x82x", 0, 0, 2, false},  // cut short by a byte that is not a continuation
      {"\xF0\x9F\x98\xC3", 0, 0, 3, false},
  };
  for (const auto& c : cases) {
    const auto sequence = next_code_point(c.text, c.at);
    // The raw bytes may not be printable, so the failure label shows them escaped.
    const auto label = testing::PrintToString(c.text);
    EXPECT_EQ(sequence.valid, c.valid) << label;
    EXPECT_EQ(sequence.code_point, c.code_point) << label;
    EXPECT_EQ(sequence.length, c.length) << label;
  }
}

// The number of replacements follows the decoder's lengths: E2 82 is one cut-off sequence and
// gives one, while E0 80 80 falls apart into three single bytes and gives three.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"x86_64", "x86_64"},
      {"a\xF0\x9F\x98\x80z", "a\U0001F600z"},
      {"\xFF", "\uFFFD"},
      {"\xE2\x82", "\uFFFD"},  // cut short: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xC3\xA9\x80", "é\uFFFD"},
      {"\xC1\xBF", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.expected) << c.bytes;
}

// The bytes are C strings, so a row with a zero byte inside would end there.
TEST(Utf8Test, Table) {
  struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"plain", true},     {"\xe2\x82\xac", true},  {"\xf0\x9f\x98\x80", true},      {"\xc3\xa9t\xc3\xa9", true},
      {"\xc0\x80", false}, {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false},         {"\xf4\x90\x80\x80", false},
      {"\xe2\x82", false}, {"\x80", false},         {"\xf8\x88\x80\x80\x80", false}, {"a\xffz", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(HexValue, DigitsOfEitherCaseAndNothingElse) {
  EXPECT_EQ(hex_value('0'), 0);
  EXPECT_EQ(hex_value('9'), 9);
  EXPECT_EQ(hex_value('a'), 10);
  EXPECT_EQ(hex_value('F'), 15);
  // The length is given because the text holds a zero byte that would otherwise end it. The
  // characters `/`, `:`, `@` and the backquote sit right beside the digit and letter ranges, where
  // an off-by-one comparison would show.
  for (char c : std::string_view("gG/:@`% \0\xFF", 10)) EXPECT_EQ(hex_value(c), -1) << int(c);
}

// A percent sign without two hex digits after it stays as it is, so `%4G` comes back unchanged. In
// `%2541` the escape `%25` yields `%`, and the following `41` is plain text that does not form a
// new escape.
TEST(PercentDecode, DecodesTwoHexDigitEscapesOnly) {
  const struct {
    std::string text, bytes, lossy;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"%41%2f%3F%25", "A/?%", "A/?%"},
      {"%e2%82%ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%FF%E2%82x", "\xFF\xE2\x82x", "\uFFFD\uFFFDx"},
      {"%ED%A0%80", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"%2541", "%41", "%41"},  // decoded once
      {"%4", "%4", "%4"},
      {"%", "%", "%"},
      {"%4G%G4", "%4G%G4", "%4G%G4"},
      {"a%00b", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(percent_decode_lossy(c.text), c.lossy) << c.text;
  }
}

// In `{{v}}` the match starts at the second brace; removing it leaves `{}`. In `aaaa` two separate
// matches of `aa` each become `a`, and the resulting `aa` is not reduced again.
TEST(ReplaceAll, LeftToRightWithoutRescanning) {
  const struct {
    std::string text, from, to, expected;
  } cases[] = {
      {"{a}/{a}", "{a}", "x", "x/x"},
      {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
      {"aaaa", "aa", "a", "aa"},
      {"{{v}}", "{v}", "", "{}"},
      {"none", "x", "y", "none"},
      {"text", "", "y", "text"},  // an empty pattern changes nothing
      {"", "a", "b", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

}  // namespace
}  // namespace ql::support
