#pragma once
// Z85 text encoding: every 4 bytes become 5 printable characters.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ql::host::bridge {

// The Z85 text of `bytes`, or nothing when the length is not a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace ql::host::bridge
