#pragma once
// Standard-alphabet Base64 with "=" padding, strict: no blanks, no line breaks, no stray bits.
// libsodium's codec (sodium_base64_VARIANT_ORIGINAL) does the work; these give it the program's
// string types and the messages the page shows.
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ql::updater {

// The bytes that `text` encodes; on failure a message naming the first fault and its offset.
Result<std::string> base64_decode(std::string_view text);

// The padded Base64 text of `bytes`.
std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace ql::updater
