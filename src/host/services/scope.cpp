/*
 * Decides whether a file path may be used, by testing it against deny and allow lists of glob
 * patterns. FsScope::prepare fills in the folder variables, normalises each pattern and compiles
 * it into components made of tokens; is_allowed brings the path into a comparable form and goes
 * through the lists. Pattern and path are both decoded to code points and split at "/". Matching
 * then works on two levels: characters within one component, and whole components, where "**" can
 * span several.
 */
#include "host/services/scope.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "support/handles.hpp"
#include "support/text.hpp"

namespace ql::host::services {

using glob_detail::Component;
using glob_detail::Token;
using glob_detail::TokenKind;

namespace {

// Bytes that are not valid UTF-8 become code points above the Unicode range, so that "?" still
// consumes exactly one of them and they only ever equal themselves.
constexpr char32_t kInvalidByteBase = 0x110000;

// Malformed input is neither dropped nor rejected: each bad byte becomes one unit and the scan
// resumes at the next byte. The byte 0xFF, for example, gives 0x1100FF.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const support::Utf8Sequence sequence = support::next_code_point(text, i);
    if (!sequence.valid) {
      out.push_back(kInvalidByteBase + static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    out.push_back(sequence.code_point);
    i += sequence.length;
  }
  return out;
}

char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

char32_t other_case(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= U'a' && c <= U'z') return c - 32;
  return c;
}

// The character is tried in both cases against the ranges as written, so [a-f] takes "C" too.
// Folding the range ends instead would turn [Z-a] into an empty range.
bool in_set(const Token& set, char32_t c) {
  for (auto [low, high] : set.ranges) {
    if ((c >= low && c <= high) || (other_case(c) >= low && other_case(c) <= high)) return true;
  }
  return false;
}

bool matches_one(const Token& token, char32_t c) {
  switch (token.kind) {
    case TokenKind::literal: return fold(token.ch) == fold(c);
    case TokenKind::any_char: return true;
    case TokenKind::set: return in_set(token, c) != token.negated;
    // A run has no fixed length, so matches_component handles it before asking here.
    case TokenKind::any_run: return false;
  }
  return false;
}

// One component against one path component. A leading "." in the text needs a literal "." as the
// pattern's first token; after that, "*" backtracks to its latest start only, which is enough
// because no token here spans more than one character.
bool matches_component(const Component& pattern, const std::u32string& text) {
  const auto& tokens = pattern.tokens;
  // So "*", "?a" and "[.]a" all miss ".a", while ".*" matches it.
  if (!text.empty() && text[0] == U'.' &&
      (tokens.empty() || tokens[0].kind != TokenKind::literal || tokens[0].ch != U'.')) {
    return false;
  }
  std::size_t ti = 0, pi = 0, star_p = SIZE_MAX, star_t = 0;
  while (ti < text.size()) {
    if (pi < tokens.size() && tokens[pi].kind == TokenKind::any_run) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < tokens.size() && matches_one(tokens[pi], text[ti])) {
      ++pi;
      ++ti;
    } else if (star_p != SIZE_MAX) {
      // Gives the latest "*" one more character and tries again. With "*ab" on "aab" the run first
      // takes nothing and "b" fails on the second "a"; then the run takes the first "a" and "ab"
      // matches the rest.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < tokens.size() && tokens[pi].kind == TokenKind::any_run) ++pi;
  return pi == tokens.size();
}

// Splits on "/"; "" has no components, "/" has one empty (root) component, and a trailing
// separator adds none.
std::vector<std::u32string> split_components(const std::u32string& text) {
  std::vector<std::u32string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = text.find(U'/', start);
    parts.push_back(text.substr(start, slash == std::u32string::npos ? slash : slash - start));
    if (slash == std::u32string::npos) break;
    start = slash + 1;
  }
  // "/a/" ends as "" and "a". The empty first part stays and marks the path as absolute, so the
  // pattern "a" does not match "/a".
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

// Reads a bracket expression starting after "["; returns the index after "]" or npos.
std::size_t parse_set(const std::u32string& text, std::size_t i, Token& set) {
  set.kind = TokenKind::set;
  if (i < text.size() && text[i] == U'!') {
    set.negated = true;
    ++i;
  }
  std::size_t first = i;
  // A "]" straight after "[" or "[!" is a member and not the end, so "[]]" is the set holding "]".
  while (i < text.size() && (text[i] != U']' || i == first)) {
    char32_t low = text[i];
    // A "-" makes a range only between two characters; before the closing "]" it stands for
    // itself, so [a-] holds "a" and "-".
    if (i + 2 < text.size() && text[i + 1] == U'-' && text[i + 2] != U']') {
      set.ranges.emplace_back(low, text[i + 2]);
      i += 3;
    } else {
      set.ranges.emplace_back(low, low);
      ++i;
    }
  }
  return i < text.size() ? i + 1 : std::u32string::npos;
}

bool is_hidden(const std::u32string& component) { return !component.empty() && component[0] == U'.'; }

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
  GlobPattern pattern;
  pattern.m_text = text;
  std::u32string chars = decode_utf8(text);
  std::vector<Component> components(1);
  std::size_t component_start = 0;
  auto close_component = [&](std::size_t end) {
    // Only a component that is exactly "**" spans components; in "a**" the stars act as a single
    // "*".
    components.back().any_components = chars.compare(component_start, end - component_start, U"**") == 0;
  };
  for (std::size_t i = 0; i < chars.size();) {
    char32_t c = chars[i];
    auto& tokens = components.back().tokens;
    if (c == U'/') {
      close_component(i);
      components.emplace_back();
      component_start = ++i;
    } else if (c == U'[') {
      Token set;
      // The set takes everything up to its "]", so a "/" inside brackets starts no new component.
      i = parse_set(chars, i + 1, set);
      if (i == std::u32string::npos) {
        return fail("invalid glob pattern `" + std::string(text) + "`: unterminated bracket expression");
      }
      tokens.push_back(std::move(set));
    } else {
      Token token;
      token.kind = c == U'?' ? TokenKind::any_char : c == U'*' ? TokenKind::any_run : TokenKind::literal;
      token.ch = c;
      if (token.kind != TokenKind::any_run || tokens.empty() || tokens.back().kind != TokenKind::any_run) {
        tokens.push_back(std::move(token));
      }
      ++i;
    }
  }
  close_component(chars.size());
  // Same shape as split_components: no components for "", one for "/", none for a trailing "/".
  if (chars.empty()) components.clear();
  if (components.size() > 1 && components.back().tokens.empty()) components.pop_back();
  pattern.m_components = std::move(components);
  return pattern;
}

// reach[i][j]: the first i pattern components can match the first j path components.
bool GlobPattern::matches(std::string_view path) const {
  auto parts = split_components(decode_utf8(path));
  std::size_t columns = parts.size() + 1;
  // The extra row and column stand for the empty prefixes. Steps lead only to the next column or
  // the next row, so going row by row, left to right, finds each entry final when it is read.
  std::vector<char> reach((m_components.size() + 1) * columns, 0);
  reach[0] = 1;
  for (std::size_t i = 0; i < m_components.size(); ++i) {
    const Component& component = m_components[i];
    for (std::size_t j = 0; j < columns; ++j) {
      if (!reach[i * columns + j]) continue;
      if (component.any_components) {
        reach[(i + 1) * columns + j] = 1;
        if (j < parts.size() && !is_hidden(parts[j])) reach[i * columns + j + 1] = 1;
      } else if (j < parts.size() && matches_component(component, parts[j])) {
        reach[(i + 1) * columns + j + 1] = 1;
      }
    }
  }
  return reach.back() != 0;
}

// Drops empty and "." components and keeps a leading "/": "/a//./b/" becomes "/a/b". A ".." stays,
// because cancelling it against the component before it can name another place when that component
// is a link.
std::string normalize_components(std::string_view path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::string out = absolute ? "/" : "";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Each special character gets a bracket set of its own, since the syntax has no backslash escape:
// "a*b" becomes "a[*]b". A lone "]" is literal already.
std::string escape_glob(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// "$HOME/rest" → the home folder, written literally, + "/rest"; nullopt when the variable is
// unknown or has no value.
std::optional<std::string> substitute(const std::string& pattern, const ScopeVariables& variables) {
  if (pattern.empty() || pattern[0] != '$') return pattern;
  std::size_t slash = pattern.find('/');
  // The name runs up to the first "/", so "$HOMEX/a" is an unknown variable, not $HOME with text
  // after it.
  std::string name = pattern.substr(0, slash);
  const std::optional<std::string>* value = name == "$HOME"  ? &variables.home
                                            : name == "$APP" ? &variables.app
                                                             : nullptr;
  if (value == nullptr || !value->has_value() || (*value)->empty()) return std::nullopt;
  // Escaping keeps a folder such as "/home/a[1]" from being read as a pattern, while the rest
  // keeps its wildcards.
  return escape_glob(**value) + (slash == std::string::npos ? "" : pattern.substr(slash));
}

std::vector<GlobPattern> prepare_list(const std::vector<std::string>& patterns, const ScopeVariables& variables) {
  std::vector<GlobPattern> out;
  for (const auto& text : patterns) {
    auto substituted = substitute(text, variables);
    if (!substituted) continue;
    auto compiled = GlobPattern::compile(normalize_components(*substituted));
    if (compiled) out.push_back(std::move(*compiled));
  }
  return out;
}

// The form of `path` that the patterns see, or nullopt when it must be refused outright.
std::optional<std::string> tested_form(std::string_view path) {
  // A NUL would cut the name the system sees short of the text the patterns see.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(path);
  struct stat info {};
  // lstat, unlike stat, also succeeds on a dangling link, which then fails in realpath and is
  // refused. An existing link is thus judged by its target and not by its own name.
  if (::lstat(text.c_str(), &info) != 0) return normalize_components(text);
  support::Owned<char, std::free> canonical(::realpath(text.c_str(), nullptr));
  if (!canonical) return std::nullopt;
  return std::string(canonical.get());
}

}  // namespace

FsScope FsScope::prepare(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                         const ScopeVariables& variables) {
  FsScope scope;
  scope.m_allow = prepare_list(allow, variables);
  scope.m_deny = prepare_list(deny, variables);
  return scope;
}

bool FsScope::is_allowed(std::string_view path) const {
  auto form = tested_form(path);
  if (!form) return false;
  // A deny match is final: an allow pattern that also covers the path cannot bring it back. With
  // no match in either list the answer is no, so an empty allow list permits nothing.
  for (const auto& pattern : m_deny) {
    if (pattern.matches(*form)) return false;
  }
  for (const auto& pattern : m_allow) {
    if (pattern.matches(*form)) return true;
  }
  return false;
}

std::vector<std::string> FsScope::allowed_texts() const {
  std::vector<std::string> texts;
  for (const auto& pattern : m_allow) texts.push_back(pattern.text());
  return texts;
}

}  // namespace ql::host::services
