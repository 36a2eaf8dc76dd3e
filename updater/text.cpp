/*
 * Turns untrusted bytes into text fit for messages and URLs, and trims or rewrites longer strings.
 * One UTF-8 scanner drives both the lossy conversion and the excerpt: it reports how many bytes to
 * step over, positive for a valid character and negative for a broken one, so both loops advance
 * on every pass. Percent-decoding gathers raw bytes first and ends in the lossy conversion. No
 * state is kept between calls.
 */
#include "updater/text.hpp"

#include <cstdio>

namespace ql::updater {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the start of `s`, or the length of its maximal
// ill-formed prefix as a negative number (at least -1).
int utf8_sequence(std::string_view s) {
  // Reads the first byte unchecked, so `s` must not be empty; both callers loop only while bytes
  // remain.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = b(0);
  if (lead < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return -i;
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    // A bad byte at index i is left out of the prefix and scanned again as a possible lead: E2 82
    // 41 gives -2, then 41 is kept as "A".
    if (b(i) < lo || b(i) > hi) return -i;
  }
  return length;
}

}  // namespace

std::string describe_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("`") + c + "`";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "byte 0x%02X", byte);
  return buffer;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    int n = utf8_sequence(bytes);
    if (n > 0) {
      out.append(bytes.substr(0, static_cast<std::size_t>(n)));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      out.append(k_replacement);
      bytes.remove_prefix(static_cast<std::size_t>(-n));
    }
  }
  return out;
}

std::string percent_decode_lossy(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // `i + 2 < text.size()` keeps both digit reads in bounds, so a "%" or "%4" at the end is
    // copied literally.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Validated only once all escapes are decoded, because one character can span several: %C3%A9 is
  // a single two-byte sequence.
  return utf8_lossy(bytes);
}

std::string percent_encode_version(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // "%" itself passes through, so an escape already present is not encoded twice.
    if (byte < 0x20 || byte == 0x7F || byte == '+' || byte > 0x7F) {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", byte);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out;
}

std::string notes_excerpt(std::string_view notes, std::size_t max_characters) {
  std::size_t end = 0;                            // byte offset after the characters kept
  std::size_t line_end = std::string_view::npos;  // the last "\n" among them, or right after them
  for (std::size_t count = 0; end < notes.size(); ++count) {
    // Tested before the limit, so a line end just after the last kept character counts too:
    // "ab\ncd" with a limit of 2 gives "ab", a newline and the ellipsis.
    if (notes[end] == '\n') line_end = end;
    if (count == max_characters) break;
    const int n = utf8_sequence(notes.substr(end));
    end += static_cast<std::size_t>(n > 0 ? n : -n);
  }
  if (end == notes.size()) return std::string(notes);
  if (line_end == std::string_view::npos) return std::string(notes.substr(0, end)) + "\u2026";
  std::string_view kept = notes.substr(0, line_end);
  if (kept.ends_with('\r')) kept.remove_suffix(1);
  return std::string(kept) + "\n\u2026";
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position and the loop would not end.
  if (from.empty()) return text;
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

}  // namespace ql::updater
