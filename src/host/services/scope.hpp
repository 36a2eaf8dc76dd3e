#pragma once
// The file-system scope: glob patterns that decide which paths the file services may touch.
// Matching never lets a wildcard cross "/", never lets a wildcard stand for a leading "." of a
// component, and folds ASCII letter case only.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace ql::host::services {

namespace glob_detail {

enum class TokenKind { literal, any_char, any_run, set };

struct Token {
  TokenKind kind = TokenKind::literal;
  char32_t ch = 0;                                    // literal
  bool negated = false;                               // set
  std::vector<std::pair<char32_t, char32_t>> ranges;  // set, inclusive bounds
};

struct Component {
  bool any_components = false;  // the component is exactly "**"
  std::vector<Token> tokens;
};

}  // namespace glob_detail

// One compiled glob: "?", "*", bracket expressions ("[a-z]", "[!abc]") and "**" as a whole
// component (any number of components, none included).
class GlobPattern {
 public:
  // The compiled pattern, or a text naming the fault (an unterminated bracket expression).
  static Result<GlobPattern> compile(std::string_view text);

  // Whether `path` (already normalised) matches the whole pattern.
  bool matches(std::string_view path) const;

  // The text the pattern was compiled from.
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  std::vector<glob_detail::Component> m_components;
};

// `path` with repeated separators, "." components and a trailing separator dropped; ".." kept.
std::string normalize_components(std::string_view path);

// `literal` written as a glob that matches exactly that text ("*", "?" and "[" in brackets).
std::string escape_glob(std::string_view literal);

// The folders that may stand as "$HOME" and "$APP" at the start of a pattern.
struct ScopeVariables {
  std::optional<std::string> home = std::nullopt;
  std::optional<std::string> app = std::nullopt;
};

class FsScope {
 public:
  // A scope that allows nothing.
  FsScope() = default;

  // Patterns with their variables substituted, normalised and compiled; a pattern whose variable
  // cannot be resolved, or that does not compile, is left out.
  static FsScope prepare(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                         const ScopeVariables& variables);

  // True when no denied pattern and some allowed pattern matches the tested form of `path`: its
  // canonical form if something exists there (refused if that fails), else its normalised form.
  bool is_allowed(std::string_view path) const;

  // The allowed patterns as prepared (substituted and normalised), in order. A test seam.
  std::vector<std::string> allowed_texts() const;

 private:
  std::vector<GlobPattern> m_allow;
  std::vector<GlobPattern> m_deny;
};

}  // namespace ql::host::services
