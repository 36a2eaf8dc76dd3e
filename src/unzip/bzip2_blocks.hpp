#pragma once
// A BZIP2 stream cut into its blocks, so that blocks can be decoded on several threads. Block
// starts are found by their 48-bit marker, which is not byte-aligned; each block is decoded as a
// stream of its own, made of a header, the block's bits and an end marker. A marker found by
// chance inside compressed data makes that block fail to decode; callers then decode the whole
// stream in order; the size and CRC-32 of the whole entry are checked in the end all the same.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/result.hpp"
#include "unzip/entry_decoder.hpp"
#include "unzip/mapped_buffer.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::unzip {

// Bits [from, to) of the stream: a block's marker, its checksum and its data.
struct Bzip2Block {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// The block size digit of the stream header, or nothing when `raw` does not start with one.
std::optional<char> bzip2_level(const RawEntryReader& raw);

// The most bits a block of a stream with block size digit `level` can take, marker included.
std::uint64_t bzip2_block_bits_limit(char level);

// Hands each block of the stream to `found`, in order, as soon as the next marker shows where it
// ends, until `found` answers false; true when the end-of-stream marker was reached. A "block"
// longer than the format allows ends the search (false).
bool find_bzip2_blocks(const RawEntryReader& raw, char level, const std::function<bool(Bzip2Block)>& found);

// Decodes `block`, handing its data to `out` in pieces of at most 256 KiB as they come; nothing,
// or a failure text when it does not decode or `out` refuses a piece. The decoder's large array
// comes from `arena`.
Status decode_bzip2_block(const RawEntryReader& raw, char level, Bzip2Block block, Bzip2Arena& arena, ByteSink& out);

}  // namespace ql::unzip
