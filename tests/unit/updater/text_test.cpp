/*
 * Checks how notes_excerpt shortens release notes to 2,000 characters, with an ellipsis marking a
 * cut. Inputs and expected texts are built with `repeat`, so their lengths can be read from the
 * counts.
 */
#include <gtest/gtest.h>

#include "updater/check_text.hpp"

namespace ql::updater {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A cut falls after the last line end that fits, or at the limit if there is none. A line end
// directly after character 2,000 is still kept, and a CRLF in the kept part comes out as a plain
// line feed.
TEST(NotesExcerpt, CutsAtTheLastLineEndWithinTheLimit) {
  const std::string line = repeat("x", 99) + "\n";  // 100 characters
  struct Case {
    std::string name, notes, shown;
  } cases[] = {
      {"short notes stay whole", "Fixes\nMore fixes", "Fixes\nMore fixes"},
      {"exactly the limit stays whole", repeat(line, 20), repeat(line, 20)},
      {"cut after the last whole line", repeat(line, 20) + "tail", repeat(line, 20) + "\u2026"},
      {"a line end right after the limit keeps all", repeat("y", 2000) + "\nmore", repeat("y", 2000) + "\n\u2026"},
      {"CRLF line ends", "a\r\n" + repeat("b", 2100), "a\n\u2026"},
      {"no line end: cut at the limit", repeat("z", 5000), repeat("z", 2000) + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(notes_excerpt(c.notes), c.shown) << c.name;
}

TEST(NotesExcerpt, CountsCharactersAndNeverSplitsOne) {
  // 2-, 3- and 4-byte characters: the cut lands after whole characters, 2,000 of them.
  for (std::string_view ch : {"\u00e9", "\u20ac", "\U0001F600"}) {
    // 2,500 characters are over the limit in every width, and without line ends the cut falls at
    // exactly 2,000.
    const std::string shown = notes_excerpt(repeat(ch, 2500));
    EXPECT_EQ(shown, repeat(ch, 2000) + "\u2026") << ch;
  }
  // Odd offsets: one ASCII byte first shifts every boundary.
  EXPECT_EQ(notes_excerpt("a" + repeat("\u20ac", 2500)), "a" + repeat("\u20ac", 1999) + "\u2026");
}

}  // namespace
}  // namespace ql::updater
