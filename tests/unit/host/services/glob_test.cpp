/*
 * Pins the pattern language behind the file scope through tables of pattern, path and expected
 * result. Patterns are compiled first and matched afterwards, and a pattern that cannot be
 * compiled yields an error text. Two helpers are covered as well: escape_glob, which makes a text
 * match literally, and normalize_components, which tidies a path without resolving `..`.
 */
#include <gtest/gtest.h>

#include "host/services/scope.hpp"

namespace ql::host::services {
namespace {

TEST(GlobPattern, MatchesByTheScopeRules) {
  struct {
    const char* pattern;
    const char* path;
    bool expected;
  } cases[] = {
      // Wildcards and the separator.
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*", "a", true},
      {"a*", "a/b", false},
      {"a/*", "a/b", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"?", "é", true},
      {"??", "é", false},
      // Bracket expressions.
      {"[abc]x", "bx", true},
      {"[!abc]x", "bx", false},
      {"[!abc]x", "dx", true},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "Ax", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "a", false},
      // ASCII case folding only.
      {"QUILLORE", "quillore", true},
      {"É", "é", false},
      {"É", "É", true},
      // The leading-dot rule.
      {"*", ".profile", false},
      {"?profile", ".profile", false},
      {"[.]profile", ".profile", false},
      {"*.txt", ".txt", false},
      {".*", ".profile", true},
      {"a*c", "a.c", true},
      // "**" as a whole component.
      {"**", "/home/ann/Quillore", true},
      {"**", "/home/.ann/Quillore", false},
      {"**", "Quillore/java", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "a/.x/b", false},
      {"a/**", "a", true},
      {"a**b", "axb", true},
      {"a**b", "a/b", false},
      {"/**/*", "/x", true},
      {"/**/*", "x", false},
      {"/**/*", "/", false},
      {"**/.*", "/home/ann/.bashrc", true},
      {"**/.*", "/home/.ann/x", false},
      {"*/**", "/home/ann", true},
      {"*/**", "/home/.ann", false},
      // Roots and empty texts.
      {"/", "/", true},
      {"", "", true},
      {"", "a", false},
      {"/a", "a", false},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    // Compilation has to succeed before the pattern is dereferenced below.
    ASSERT_TRUE(pattern) << c.pattern;
    EXPECT_EQ(pattern->matches(c.path), c.expected) << c.pattern << " ~ " << c.path;
  }
}

TEST(GlobPattern, RefusesAnUnterminatedBracket) {
  // A `]` right after the opening bracket is an ordinary member, so "[]" is still open at its end,
  // whereas "[]]" in the table above is complete.
  for (const char* text : {"[abc", "a/[!x", "[]"}) {
    auto pattern = GlobPattern::compile(text);
    ASSERT_FALSE(pattern) << text;
    EXPECT_EQ(pattern.error(), std::string("invalid glob pattern `") + text + "`: unterminated bracket expression");
  }
}

TEST(GlobPattern, EscapedTextMatchesOnlyItself) {
  // `other` would fit if the wildcard in `literal` were still active, as "/srv/aXb" fits an
  // unescaped "/srv/a*b". The last row shows that a hidden component still matches when written
  // out.
  struct {
    const char* literal;
    const char* other;
  } cases[] = {
      {"/srv/a*b", "/srv/aXb"},
      {"/srv/what?", "/srv/whatX"},
      {"/srv/[ab]", "/srv/a"},
      {"/srv/.hidden/ann", "/srv/.hidden/bob"},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(escape_glob(c.literal));
    ASSERT_TRUE(pattern) << c.literal;
    EXPECT_TRUE(pattern->matches(c.literal)) << c.literal;
    EXPECT_FALSE(pattern->matches(c.other)) << c.literal;
  }
}

TEST(NormalizeComponents, DropsRepeatedSeparatorsDotsAndTheTrailingSeparator) {
  // `..` stays in place, so "/a/../b" comes back unchanged. A root keeps its single separator,
  // while "./" shrinks to an empty text.
  struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/home//ann/./Quillore/", "/home/ann/Quillore"},
      {"Quillore/./java", "Quillore/java"},
      {"/", "/"},
      {"///", "/"},
      {"./", ""},
      {"/a/../b", "/a/../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_components(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace ql::host::services
