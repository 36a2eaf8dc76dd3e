/*
 * Reads strict version texts into Version values, writes them back and ranks them to decide
 * whether a published build replaces the current one. The parser moves one cursor over three
 * numbers, then an optional pre-release list and an optional build list. Ranking is layered:
 * should_install relies on compare_for_install, which looks at build metadata only when
 * compare_precedence finds the two equal. Numeric identifiers stay text throughout, so their
 * length is not bound by an integer type.
 */
#include "updater/semver.hpp"

#include "updater/check_text.hpp"

#include <algorithm>

namespace ql::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// The empty check matters: all_of is true for an empty range, which would make an empty text a
// number.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  Result<Version> run() {
    Version v;
    auto major = TRY(number("major"));
    v.major = major;
    // expect_dot returns the bare reason, so it is wrapped here. number() and identifiers()
    // already return the full message; wrapping theirs would quote the version twice.
    if (auto ok = expect_dot("major"); !ok) return error(ok.error());
    auto minor = TRY(number("minor"));
    v.minor = minor;
    if (auto ok = expect_dot("minor"); !ok) return error(ok.error());
    auto patch = TRY(number("patch"));
    v.patch = patch;
    if (m_pos < m_text.size() && m_text[m_pos] == '-') {
      ++m_pos;
      auto ids = TRY(identifiers("pre-release", '+'));
      v.pre_release = std::move(ids);
    }
    if (m_pos < m_text.size() && m_text[m_pos] == '+') {
      ++m_pos;
      // A dot already separates identifiers, so this stop adds no other end and the list runs to
      // the end of the text. A second '+' is refused as an unexpected character.
      auto ids = TRY(identifiers("build metadata", '.'));
      v.build = std::move(ids);
    }
    if (m_pos < m_text.size())
      return error("unexpected " + describe_byte(m_text[m_pos]) + " after the patch version number");
    return v;
  }

 private:
  std::unexpected<std::string> error(const std::string& reason) const {
    return fail("invalid version `" + std::string(m_text) + "`: " + reason);
  }

  std::string found() const {
    return m_pos < m_text.size() ? describe_byte(m_text[m_pos]) : std::string("the end of the text");
  }

  Result<std::uint64_t> number(const char* part) {
    std::size_t start = m_pos;
    std::uint64_t value = 0;
    while (m_pos < m_text.size() && is_digit(m_text[m_pos])) {
      unsigned digit = static_cast<unsigned>(m_text[m_pos] - '0');
      // Checked before multiplying, since unsigned arithmetic would wrap silently. At
      // 1844674407370955161 a further 5 still fits exactly, while a 6 is refused.
      if (value > (UINT64_MAX - digit) / 10) return error(std::string("the ") + part + " version number is too large");
      value = value * 10 + digit;
      ++m_pos;
    }
    if (m_pos == start) return error(std::string("expected the ") + part + " version number, found " + found());
    // A lone "0" passes. "01" would otherwise parse as 1, and text() would no longer give back the
    // input.
    if (m_text[start] == '0' && m_pos - start > 1)
      return error(std::string("the ") + part + " version number has a leading zero");
    return value;
  }

  Status expect_dot(const char* part) {
    if (m_pos < m_text.size() && m_text[m_pos] == '.') {
      ++m_pos;
      return {};
    }
    return fail(std::string("expected `.` after the ") + part + " version number, found " + found());
  }

  // Dot-separated identifiers up to `stop` or the end of the text.
  Result<std::vector<std::string>> identifiers(const std::string& kind, char stop) {
    std::vector<std::string> ids;
    for (;;) {
      std::size_t start = m_pos;
      while (m_pos < m_text.size() && m_text[m_pos] != '.' && m_text[m_pos] != stop) {
        if (!is_identifier_char(m_text[m_pos]))
          return error("unexpected " + describe_byte(m_text[m_pos]) + " in the " + kind + " identifiers");
        ++m_pos;
      }
      std::string id(m_text.substr(start, m_pos - start));
      // Catches "1.2.3-", "1.2.3-a..b" and a trailing dot, where the cursor has not moved since
      // `start`.
      if (id.empty()) return error("empty " + kind + " identifier");
      // Build metadata is exempt: "1.2.3+007" is accepted and keeps its zeros.
      if (kind == "pre-release" && all_digits(id) && id.size() > 1 && id[0] == '0')
        return error("the numeric pre-release identifier `" + id + "` has a leading zero");
      ids.push_back(std::move(id));
      // The cursor stays on the stop character, so run() can see the '+' that opens the build
      // metadata.
      if (m_pos >= m_text.size() || m_text[m_pos] != '.') return ids;
      ++m_pos;
    }
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

// All-digit texts by value without converting them (they may exceed any integer type).
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Without leading zeros a longer number is a larger one: "0010" against "9" becomes "10" against
  // "9", decided by length. A text of zeros becomes empty, so "0" and "000" are equal.
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  // At equal length, character order is numeric order.
  return sa.compare(sb) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) return compare_numeric(a, b);
  // A number ranks below a text whatever its value: "999" comes before "a".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_release(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The operands are swapped so that the empty list wins: 1.0.0 against 1.0.0-rc.1 compares 2 with
  // 0 and comes out greater. Two empty lists are equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // none ranks above any
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // The shared identifiers were all equal, so the longer list ranks higher: "alpha" is below
  // "alpha.1".
  return a.size() <=> b.size();
}

// Unlike a pre-release, an empty list gets no special case and ranks lowest, so 1.0.0+1 is above
// 1.0.0.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    auto c = compare_identifier(a[i], b[i]);
    // Equal values: the longer text carries more leading zeros and ranks higher.
    if (c == 0 && all_digits(a[i]) && all_digits(b[i])) c = a[i].size() <=> b[i].size();
    if (c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  // An empty `out` marks the first identifier, which works because the parser lets no empty
  // identifier through.
  for (const auto& id : ids) out += (out.empty() ? "" : ".") + id;
  return out;
}

}  // namespace

std::string Version::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

Result<Version> parse_version(std::string_view text) { return Parser(text).run(); }

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  return compare_pre_release(a.pre_release, b.pre_release);
}

std::strong_ordering compare_for_install(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_build(a.build, b.build);
}

// Strictly above: an identical version is not installed again, while 1.2.0+2 does replace 1.2.0+1.
bool should_install(const Version& published, const Version& current) {
  return compare_for_install(published, current) > 0;
}

}  // namespace ql::updater
