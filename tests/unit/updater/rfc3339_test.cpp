/*
 * Feeds literal texts to parse_rfc3339 and compares the outcome exactly. Accepted texts are either
 * printed by format_notice_date or compared field by field with a DateTime, and refused texts must
 * give their error message word for word. The tests share no state, so a new rule can be covered
 * by adding a table row.
 */
#include "updater/rfc3339.hpp"

#include <gtest/gtest.h>

namespace ql::updater {
namespace {

// The notice form normalises the text but never converts to UTC. A fraction loses its trailing
// zeros yet keeps one digit (`.120` gives `.12`, no fraction gives `.0`), a tenth digit is
// dropped, and the offset gains seconds. `-00:00` prints as `+00:00:00`, and the leap second 60
// stays 60.
TEST(Rfc3339, ValidDateTimesAsNoticesWriteThem) {
  struct Case {
    const char* text;
    const char* notice;
  } cases[] = {
      {"2020-06-22T19:25:57Z", "2020-06-22 19:25:57.0 +00:00:00"},
      {"2020-06-22t19:25:57z", "2020-06-22 19:25:57.0 +00:00:00"},
      {"2020-06-22 19:25:57Z", "2020-06-22 19:25:57.0 +00:00:00"},
      {"2020-06-22T19:25:57.120Z", "2020-06-22 19:25:57.12 +00:00:00"},
      {"2020-06-22T19:25:57.000000001+05:30", "2020-06-22 19:25:57.000000001 +05:30:00"},
      {"2020-06-22T19:25:57.1234567891Z", "2020-06-22 19:25:57.123456789 +00:00:00"},
      {"2020-06-22T00:00:00.0-08:00", "2020-06-22 00:00:00.0 -08:00:00"},
      {"2020-06-22T19:25:57-00:00", "2020-06-22 19:25:57.0 +00:00:00"},
      {"2016-12-31T23:59:60Z", "2016-12-31 23:59:60.0 +00:00:00"},
      {"2020-02-29T12:00:00Z", "2020-02-29 12:00:00.0 +00:00:00"},
      {"2000-02-29T12:00:00+23:59", "2000-02-29 12:00:00.0 +23:59:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // Stops the test at the first refused text, because the next line dereferences the result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(format_notice_date(*parsed), c.notice) << c.text;
  }
}

// The offset is stored as signed minutes, so the sign covers both parts: -02:30 is -(2 * 60 + 30)
// = -150. The hour stays 23 as written, and `.5` becomes 500000000 ns.
TEST(Rfc3339, KeepsTheGivenOffsetAndFields) {
  auto parsed = parse_rfc3339("1999-12-31T23:45:06.5-02:30");
  ASSERT_TRUE(parsed);
  // The parentheses keep the commas of the braced initializer from splitting the macro's
  // arguments.
  EXPECT_EQ(*parsed, (DateTime{.year = 1999,
                               .month = 12,
                               .day = 31,
                               .hour = 23,
                               .minute = 45,
                               .second = 6,
                               .nanosecond = 500000000,
                               .offset_minutes = -150}));
}

// A message names the first part that fails. Printable characters are quoted as they are, while a
// space or line feed is shown as a hex byte. The day's upper limit depends on year and month: 1900
// is no leap year, so its February ends at 28, while 2000-02-29 is accepted above.
TEST(Rfc3339, InvalidTextsNameTheFault) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "expected the year as 4 digits, found the end of the text"},
      {"2020-06-22", "expected `T` and the time of day after the date, found the end of the text"},
      {"2020-06-22X19:25:57Z", "expected `T` and the time of day after the date, found `X`"},
      {"20-06-22T19:25:57Z", "expected the year as 4 digits, found `-`"},
      {"2020/06/22T19:25:57Z", "expected `-` after the year, found `/`"},
      {"2020-6-22T19:25:57Z", "expected the month as 2 digits, found `-`"},
      {"2020-13-01T00:00:00Z", "the month 13 is out of range (01 to 12)"},
      {"2020-00-01T00:00:00Z", "the month 00 is out of range (01 to 12)"},
      {"2021-02-29T00:00:00Z", "the day 29 is out of range for 2021-02 (01 to 28)"},
      {"1900-02-29T00:00:00Z", "the day 29 is out of range for 1900-02 (01 to 28)"},
      {"2020-04-31T00:00:00Z", "the day 31 is out of range for 2020-04 (01 to 30)"},
      {"2020-04-00T00:00:00Z", "the day 00 is out of range for 2020-04 (01 to 30)"},
      {"2020-06-22T24:00:00Z", "the hour 24 is out of range (00 to 23)"},
      {"2020-06-22T19:60:00Z", "the minute 60 is out of range (00 to 59)"},
      {"2020-06-22T19:25:61Z", "the second 61 is out of range (00 to 60)"},
      {"2020-06-22T19:25Z", "expected `:` after the minute, found `Z`"},
      {"2020-06-22T19:25:57", "expected the UTC offset (`Z`, `+HH:MM` or `-HH:MM`), found the end of the text"},
      {"2020-06-22T19:25:57 Z", "expected the UTC offset (`Z`, `+HH:MM` or `-HH:MM`), found byte 0x20"},
      {"2020-06-22T19:25:57.Z", "expected digits after the decimal point, found `Z`"},
      {"2020-06-22T19:25:57+05", "expected `:` after the offset hour, found the end of the text"},
      {"2020-06-22T19:25:57+0530", "expected `:` after the offset hour, found `3`"},
      {"2020-06-22T19:25:57+24:00", "the offset hour 24 is out of range (00 to 23)"},
      {"2020-06-22T19:25:57+05:60", "the offset minute 60 is out of range (00 to 59)"},
      {"2020-06-22T19:25:57Zjunk", "unexpected `j` after the UTC offset"},
      {"2020-06-22T19:25:57Z\n", "unexpected byte 0x0A after the UTC offset"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    // An accepted text has no error to compare, so the test ends here instead of reading one.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace ql::updater
