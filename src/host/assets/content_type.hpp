#pragma once
// Content types of served files: recognised from the body's leading bytes, else from the extension.
#include <optional>
#include <string>
#include <string_view>

namespace ql::host::assets {

// The type whose signature the body's leading bytes match first, or none.
std::optional<std::string_view> sniff_content_type(std::string_view body);

// The type for the text after the last "." of `path` (the whole path without one); "text/html"
// for anything not in the table.
std::string_view content_type_from_extension(std::string_view path);

// The content type for `body` served at `path`: a recognised signature other than "text/plain"
// wins, except that ".svg" paths skip recognition; otherwise the extension decides.
std::string content_type_for(const std::string& path, std::string_view body);

}  // namespace ql::host::assets
