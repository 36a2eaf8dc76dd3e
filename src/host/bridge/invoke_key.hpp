#pragma once
// The per-launch invoke key, from a replaceable random source.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "support/result.hpp"

namespace ql::host::bridge {

// Fills all of `out` with random bytes; false when the source failed.
using RandomFill = std::function<bool(std::span<std::uint8_t> out)>;

// The operating system's random source (getrandom, retried on interruption).
bool system_random_fill(std::span<std::uint8_t> out);

// 16 bytes from `fill` as 20 Z85 characters, or "failed to generate invoke key".
Result<std::string> generate_invoke_key(const RandomFill& fill);

}  // namespace ql::host::bridge
