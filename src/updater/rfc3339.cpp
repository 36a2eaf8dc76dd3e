/*
 * Turns an RFC 3339 text into a DateTime in one left-to-right pass, and writes a DateTime out in
 * the layout of the notices. The parser keeps a single cursor, m_pos, which the date, time and
 * offset steps advance in turn, so their order is the grammar. The first failure ends the parse,
 * and its message describes the byte at the cursor where one was expected. Neither direction
 * converts to UTC: the offset is carried beside the local time.
 */
#include "updater/rfc3339.hpp"

#include <cstdio>
#include <cstdlib>

#include "updater/check_text.hpp"

namespace ql::updater {

namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so it must already be 1 to 12; date() checks that first. February
  // has 28 days in 1900 and 29 in 2000.
  return month == 2 && is_leap_year(year) ? 29 : days[month - 1];
}

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  Result<DateTime> run() {
    DateTime v;
    TRY(date(v));
    if (!at_any("Tt ")) return fail("expected `T` and the time of day after the date, found " + found());
    ++m_pos;
    TRY(time(v));
    TRY(offset(v));
    if (m_pos < m_text.size()) return fail("unexpected " + found() + " after the UTC offset");
    return v;
  }

 private:
  Status date(DateTime& v) {
    TRY(field(v.year, 4, "year", 0, 9999));
    TRY(separator('-', "year"));
    TRY(field(v.month, 2, "month", 1, 12));
    TRY(separator('-', "month"));
    int last = days_in_month(v.year, v.month);
    // Read with digits() rather than field(), because the upper bound depends on the year and
    // month: 2021-02-29 is refused with a last day of 28.
    TRY(digits(v.day, 2, "day"));
    if (v.day < 1 || v.day > last) {
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, "the day %02d is out of range for %04d-%02d (01 to %02d)", v.day, v.year,
                    v.month, last);
      return fail(buffer);
    }
    return {};
  }

  Status time(DateTime& v) {
    TRY(field(v.hour, 2, "hour", 0, 23));
    TRY(separator(':', "hour"));
    TRY(field(v.minute, 2, "minute", 0, 59));
    TRY(separator(':', "minute"));
    TRY(field(v.second, 2, "second", 0, 60));
    if (!at_any(".")) return {};
    ++m_pos;
    if (m_pos >= m_text.size() || !is_digit(m_text[m_pos]))
      return fail("expected digits after the decimal point, found " + found());
    // The first digit is worth 100000000 ns, so ".25" adds 200000000 and 50000000. After nine
    // digits the scale is 0: further digits are consumed but add nothing.
    std::uint32_t scale = 100000000;
    for (; m_pos < m_text.size() && is_digit(m_text[m_pos]); ++m_pos, scale /= 10)
      v.nanosecond += static_cast<std::uint32_t>(m_text[m_pos] - '0') * scale;
    return {};
  }

  Status offset(DateTime& v) {
    if (at_any("Zz")) {
      ++m_pos;
      return {};
    }
    if (!at_any("+-")) return fail("expected the UTC offset (`Z`, `+HH:MM` or `-HH:MM`), found " + found());
    int sign = m_text[m_pos++] == '-' ? -1 : 1;
    int hours = 0, minutes = 0;
    TRY(field(hours, 2, "offset hour", 0, 23));
    TRY(separator(':', "offset hour"));
    TRY(field(minutes, 2, "offset minute", 0, 59));
    // The sign covers the minutes too: "-05:30" gives -(5 * 60 + 30) = -330.
    v.offset_minutes = sign * (hours * 60 + minutes);
    return {};
  }

  Status field(int& out, int count, const char* what, int low, int high) {
    TRY(digits(out, count, what));
    if (out >= low && out <= high) return {};
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "the %s %0*d is out of range (%0*d to %0*d)", what, count, out, count, low,
                  count, high);
    return fail(buffer);
  }

  Status digits(int& out, int count, const char* what) {
    out = 0;
    // Takes exactly `count` digits. A fifth digit in the year is left at the cursor, where
    // separator() refuses it.
    for (int i = 0; i < count; ++i, ++m_pos) {
      if (m_pos >= m_text.size() || !is_digit(m_text[m_pos]))
        return fail(std::string("expected the ") + what + " as " + std::to_string(count) + " digits, found " + found());
      out = out * 10 + (m_text[m_pos] - '0');
    }
    return {};
  }

  Status separator(char c, const char* after) {
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return {};
    }
    return fail(std::string("expected `") + c + "` after the " + after + ", found " + found());
  }

  // False at the end of the text, so callers need no bounds check of their own.
  bool at_any(std::string_view chars) const {
    return m_pos < m_text.size() && chars.find(m_text[m_pos]) != std::string_view::npos;
  }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  std::string found() const { return m_pos < m_text.size() ? describe_byte(m_text[m_pos]) : "the end of the text"; }

  // Borrowed, not copied: the text must outlive the parser.
  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) { return Parser(text).run(); }

std::string format_notice_date(const DateTime& v) {
  char fraction[16];
  // The padding keeps the place value: 5000000 ns becomes "005000000", then "005" once the
  // trailing zeros go. Zero ends as "0".
  std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(v.nanosecond));
  std::string digits = fraction;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // The sign is printed separately, so the split works on the absolute value: -330 gives 5 and 30,
  // written "-05:30:00".
  int offset = std::abs(v.offset_minutes);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%s %c%02d:%02d:00", v.year, v.month, v.day,
                v.hour, v.minute, v.second, digits.c_str(), v.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return buffer;
}

}  // namespace ql::updater
