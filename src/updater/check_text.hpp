#pragma once
// Small text helpers shared by the update check's parsers and its URL preparation.
#include <string>
#include <string_view>

namespace ql::updater {

// A byte as an error message shows it: printable ASCII in backquotes, anything else as "byte 0xNN".
std::string describe_byte(char c);

// Percent-encodes control characters (0x00 to 0x1F, 0x7F), "+" and every byte above 0x7F.
std::string percent_encode_version(std::string_view text);

// At most the first `max_characters` characters (code points) of `notes`: a longer text is cut
// at its last line end within them (else at the limit) and "…" is put after the cut, so the
// question that shows the notes stays small. A multi-byte character is never split.
std::string notes_excerpt(std::string_view notes, std::size_t max_characters = 2000);

}  // namespace ql::updater
