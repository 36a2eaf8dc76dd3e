/*
 * Converts between bytes and padded Base64 text, strictly enough that each byte string has a
 * single accepted spelling. Decoding looks characters up in a table built at compile time from the
 * alphabet encoding uses, so the two directions cannot drift apart. Errors name the offending
 * character and its offset.
 */
#include "updater/base64.hpp"

#include <array>
#include <cstdint>
#include <cstdio>

namespace ql::updater {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, '=' included, which is why the decoder tests for '='
// first to give it its own message.
constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}

constexpr auto kValues = make_values();

// Control characters, spaces and non-ASCII bytes are shown in hex, so the message stays printable.
std::string describe(unsigned char c) {
  if (c >= 0x21 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", c);
  return text;
}

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return fail("Invalid Base64 length " + std::to_string(text.size()) + ": not a multiple of 4");
  std::size_t padding = 0;
  // The length is a multiple of 4 here, so a non-empty text has a second-last character to look
  // at.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // At most two '=' were cut off the end, so "A===" still meets one at offset 1 and is refused.
    if (c == '=') return fail("Invalid Base64 padding" + at(i));
    const int value = kValues[c];
    if (value < 0) return fail("Invalid Base64 character " + describe(c) + at(i));
    // Old bits may fall off the top: at most 12 are pending at once. "TQ==" gives 19 and 16, so
    // 1232; the upper 8 of its 12 bits are 77, 'M', and the 4 left over are zero.
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((accumulator >> bits) & 0xff));
    }
  }
  // Bits left over after the last whole byte must be zero, or two texts would decode alike.
  if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0)
    return fail("Invalid Base64 trailing bits" + at(data_end - 1));
  return out;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits, which is what the decoder demands: "M" becomes "TQ==".
    std::uint32_t group = bytes[i] << 16;
    if (rest == 2) group |= bytes[i + 1] << 8;
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace ql::updater
