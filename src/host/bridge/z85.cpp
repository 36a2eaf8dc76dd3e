/*
 * Encodes bytes as Z85 text, treating each 4 bytes as one big-endian number written in five
 * base-85 digits; empty input gives empty text.
 */
#include "host/bridge/z85.hpp"

#include <string_view>

namespace ql::host::bridge {

namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(kAlphabet.size() == 85);
}  // namespace

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return std::nullopt;
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group is filled from its end: bytes 0, 0, 0, 86
    // give "00011".
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

}  // namespace ql::host::bridge
