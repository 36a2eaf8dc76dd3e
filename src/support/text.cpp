/*
 * Decodes UTF-8 and percent-escapes and replaces substrings. next_code_point judges one sequence
 * at a time; is_utf8 and utf8_lossy step through the text by the length it reports. utf8_lossy
 * does so for invalid sequences too, so a length of 0 there would loop forever.
 */
#include "support/text.hpp"

namespace ql::support {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

// `at` must be below text.size(): the lead byte is read unchecked.
Utf8Sequence next_code_point(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {.code_point = lead, .length = 1, .valid = true};
  std::size_t length;
  char32_t value;
  // The range of the second byte: narrower after the leads whose full range would allow
  // overlong forms (E0, F0), surrogates (ED) or values past U+10FFFF (F4).
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {};  // a continuation byte, C0, C1 or F5 to FF: none can start a sequence
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return {.length = k};
    const unsigned char next = byte(at + k);
    // The offending byte is not counted, so a caller can resume on it: in E2 41 the E2 fails with
    // length 1 and the 41 still decodes as "A".
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {.length = k};
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = value << 6 | (next & 0x3F);
  }
  return {.code_point = value, .length = length, .valid = true};
}

bool is_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = next_code_point(bytes, at);
    if (!sequence.valid) return false;
    at += sequence.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Sequence sequence = next_code_point(bytes, at);
    if (sequence.valid)
      text.append(bytes.substr(at, sequence.length));
    else
      text.append(kReplacement);
    at += sequence.length;
  }
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it, as in "%zz" or a final "%4", is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
      // Decoded output is not scanned again: "%2541" gives "%41".
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

// Escapes are decoded first because one character may span several: "%C3%A9" becomes the bytes C3
// A9, a valid "é".
std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text)); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, so the loop would never end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a `to` that contains `from` still ends: "a" to
  // "aa" turns "aba" into "aabaa".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace ql::support
