#pragma once
// Text helpers shared by the host, the commands and the updater: the one UTF-8 decoder and what
// is built on it (validation, lossy conversion), percent-decoding, and plain replacement.
#include <cstddef>
#include <string>
#include <string_view>

namespace ql::support {

// One sequence of UTF-8 text. Well-formed is the shortest form of a value up to U+10FFFF that
// is not a surrogate (RFC 3629).
struct Utf8Sequence {
  char32_t code_point = 0;  // the value when valid, else 0
  // The bytes of the sequence when valid; else those of its maximal ill-formed part (Unicode's
  // "maximal subpart": the lead byte and the continuation bytes that still fit it), at least 1.
  std::size_t length = 1;
  bool valid = false;
};

// The sequence that starts at byte `at` of `text`; `at` must be less than text.size().
Utf8Sequence next_code_point(std::string_view text, std::size_t at);

// Whether all of `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: each maximal ill-formed part becomes one U+FFFD, so a lone bad byte, a
// sequence cut short and each byte of an overlong form, a surrogate or a value past U+10FFFF
// are one U+FFFD each.
std::string utf8_lossy(std::string_view bytes);

// 0 to 15 for a hexadecimal digit of either case, -1 for any other character.
int hex_value(char c);

// Every "%XY" with two hex digits becomes the byte 0xXY; a "%" without two hex digits after it
// stays as it is. The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// percent_decode, then utf8_lossy: the decoded bytes as text.
std::string percent_decode_lossy(std::string_view text);

// Replaces every `from` in `text` with `to`, left to right, never rescanning inserted text; an
// empty `from` changes nothing.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace ql::support
