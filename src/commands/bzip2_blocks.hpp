#pragma once
// A BZIP2 stream cut into its blocks, so that blocks can be decoded on several threads. Block
// starts are found by their 48-bit marker, which is not byte-aligned; each block is decoded as a
// stream of its own, made of a header, the block's bits and an end marker. A marker found by
// chance inside compressed data makes that block fail to decode; callers then decode the whole
// stream in order.
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/mapped_buffer.hpp"
#include "commands/zip_archive.hpp"
#include "support/result.hpp"

namespace ql::commands {

struct Bzip2Layout {
  char level = '9';                   // the block size digit of the stream header
  std::vector<std::uint64_t> starts;  // bit offset of each block's marker
  std::uint64_t end = 0;              // bit offset of the end-of-stream marker
};

// The blocks of the stream `raw` holds, or nothing when it does not look like one stream whose
// blocks add up to its combined checksum.
std::optional<Bzip2Layout> find_bzip2_blocks(const RawEntryReader& raw);

// The data of block `index`, at most `limit` bytes; a failure text when it does not decode.
Result<MappedBuffer> decode_bzip2_block(const RawEntryReader& raw, const Bzip2Layout& layout, std::size_t index,
                                        std::uint64_t limit);

}  // namespace ql::commands
