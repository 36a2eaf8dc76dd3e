// libFuzzer target: the release announcement reader and the version parser and ordering.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/announcement.hpp"
#include "updater/semver.hpp"

namespace {

using namespace ql::updater;

void check_version(std::string_view text) {
  auto version = parse_version(text);
  if (!version) return;
  // The parser is strict, so a version writes itself out exactly as it was read.
  if (version->text() != text) __builtin_trap();
  static const Version current = *parse_version("3.4.1+7");
  auto forward = compare_for_install(*version, current);
  auto backward = compare_for_install(current, *version);
  if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) __builtin_trap();
  if (compare_for_install(*version, *version) != 0) __builtin_trap();
  if (compare_precedence(*version, current) > 0 && !should_install(*version, current)) __builtin_trap();
}

void check_announcement(std::string_view text) {
  auto body = parse_announcement_body(text);
  if (!body) return;
  auto announcement = read_announcement(*body);
  if (!announcement) {
    if (announcement.error().empty()) __builtin_trap();
    return;
  }
  if (!parse_version(announcement->version.text())) __builtin_trap();
  // Every URL the reader accepts is one the check could request.
  if (!announcement->platforms && !check_url(announcement->url)) __builtin_trap();
  if (announcement->platforms)
    for (const auto& [key, entry] : *announcement->platforms)
      if (!check_url(entry.url)) __builtin_trap();
  if (announcement->pub_date) (void)format_notice_date(*announcement->pub_date);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_version(text);
  check_announcement(text);
  return 0;
}
