// libFuzzer target: the RFC 3339 date-time parser and the notice date format.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/rfc3339.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ql::updater::parse_rfc3339(text);
  if (!parsed) {
    if (parsed.error().empty()) __builtin_trap();
    return 0;
  }
  const auto& v = *parsed;
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > 31 || v.hour > 23 || v.minute > 59 || v.second > 60 ||
      v.nanosecond >= 1000000000u || v.offset_minutes <= -24 * 60 || v.offset_minutes >= 24 * 60)
    __builtin_trap();
  // The notice keeps the written date and time of day: "YYYY-MM-DD HH:MM:SS." + fraction + offset.
  std::string notice = ql::updater::format_notice_date(v);
  if (notice.substr(0, 10) != text.substr(0, 10) || notice[10] != ' ' || notice.substr(11, 8) != text.substr(11, 8) ||
      notice[19] != '.')
    __builtin_trap();
  return 0;
}
