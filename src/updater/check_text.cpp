/*
 * Turns bytes and longer texts into forms that fit an error message, a URL or a question; the
 * functions keep no state.
 */
#include "updater/check_text.hpp"

#include <cstdio>

#include "support/text.hpp"

namespace ql::updater {

std::string describe_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  // A space falls outside the range and is shown as `byte 0x20`, since a blank between backquotes
  // is easily missed.
  if (byte > 0x20 && byte < 0x7F) return std::string("`") + c + "`";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "byte 0x%02X", byte);
  return buffer;
}

std::string percent_encode_version(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // `1.2.0+5` becomes `1.2.0%2B5`; a bare `+` in a query is often read as a space.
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
    // Tested before the limit, so a line end right after the last kept character counts: with a
    // limit of 5, `abcde` followed by a line end and `f` keeps all of `abcde`.
    if (notes[end] == '\n') line_end = end;
    if (count == max_characters) break;
    end += support::next_code_point(notes, end).length;
  }
  if (end == notes.size()) return std::string(notes);
  if (line_end == std::string_view::npos) return std::string(notes.substr(0, end)) + "\u2026";
  std::string_view kept = notes.substr(0, line_end);
  if (kept.ends_with('\r')) kept.remove_suffix(1);
  return std::string(kept) + "\n\u2026";
}

}  // namespace ql::updater
