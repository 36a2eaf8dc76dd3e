#pragma once
// Turning the bytes of an archive entry's name into text and into a path that stays inside the
// output folder.
#include <string>
#include <string_view>
#include <vector>

namespace ql::unzip {

// `bytes` read as code page 437, written as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

enum class NameEncoding { utf8, cp437 };

// The entry name as text: decoded, then cut at its first NUL.
std::string decode_entry_name(std::string_view raw, NameEncoding encoding);

// The ordinary components of a decoded name: backslashes count as slashes; empty parts, ".",
// ".." and a leading root are dropped. Empty when nothing ordinary is left.
std::vector<std::string> sanitized_components(std::string_view name);

}  // namespace ql::unzip
