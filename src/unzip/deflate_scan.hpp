#pragma once
// A deflate decoder for streams entered in the middle, at a block boundary found by searching:
// the 32 KB of history before the entry point are unknown, so each output byte is kept as a
// 16-bit value, a literal (0-255) or a reference to a byte of that unknown history (256 + its
// place, oldest first). Only the last 32 KB and the length are kept; the output itself is decoded
// again, once the history is known, by a faster decoder.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ql::unzip {

constexpr std::size_t kDeflateWindow = 32768;

struct ScannedChunk {
  std::uint64_t size = 0;             // bytes of output
  std::uint64_t end = 0;              // bit where the last block decoded ends
  std::vector<std::uint16_t> window;  // the last kDeflateWindow output values, oldest first
};

// Decodes `bytes` (followed by at least 8 readable bytes) from bit `start`, least significant bit
// first, block after block, until a block ends exactly at bit `stop`, or until the final block
// ends when there is no `stop`. Nothing when the data is invalid or does not end there.
std::optional<ScannedChunk> scan_deflate(std::span<const std::uint8_t> bytes, std::uint64_t start,
                                         std::optional<std::uint64_t> stop);

// The first bit in [from, to) at which a block with its own Huffman codes starts whose header is
// valid and whose data decodes to its end-of-block code within `bytes` (followed by 8 readable bytes).
std::optional<std::uint64_t> find_deflate_block(std::span<const std::uint8_t> bytes, std::uint64_t from,
                                                std::uint64_t to);

}  // namespace ql::unzip
