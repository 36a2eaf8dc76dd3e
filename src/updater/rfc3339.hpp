#pragma once
// RFC 3339 date-times as release announcements carry them, and the way update notices write them.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ql::updater {

// A date-time as written, in its own UTC offset (not converted).
struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;                // 60 for a leap second
  std::uint32_t nanosecond = 0;  // fractional digits past the ninth are dropped
  int offset_minutes = 0;        // east of UTC; "Z" and "-00:00" are 0

  bool operator==(const DateTime&) const = default;
};

// Parses "2020-06-22T19:25:57Z" and its kin ("t" or a space between date and time, fractions,
// numeric offsets); failure: a message naming what is wrong and where.
Result<DateTime> parse_rfc3339(std::string_view text);

// "2020-06-22 19:25:57.0 +00:00:00": fraction without trailing zeros but with at least one digit,
// offset with seconds.
std::string format_notice_date(const DateTime& value);

}  // namespace ql::updater
