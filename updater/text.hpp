#pragma once
// Small text helpers shared by the update check's parsers and its URL preparation.
#include <string>
#include <string_view>

namespace ql::updater {

// A byte as an error message shows it: printable ASCII in backquotes, anything else as "byte 0xNN".
std::string describe_byte(char c);

// Decodes every %XX escape of `text`; byte sequences that are not UTF-8 become U+FFFD. Escapes
// that are not two hex digits stay as they are.
std::string percent_decode_lossy(std::string_view text);

// Replaces each byte sequence that is not UTF-8 with U+FFFD (one per maximal ill-formed part).
std::string utf8_lossy(std::string_view bytes);

// Percent-encodes control characters (0x00 to 0x1F, 0x7F), "+" and every byte above 0x7F.
std::string percent_encode_version(std::string_view text);

// At most the first `max_characters` characters (code points) of `notes`: a longer text is cut
// at its last line end within them (else at the limit) and "…" is put after the cut, so the
// question that shows the notes stays small. A multi-byte character is never split.
std::string notes_excerpt(std::string_view notes, std::size_t max_characters = 2000);

// Replaces every `from` in `text` with `to`, left to right, never rescanning inserted text.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace ql::updater
