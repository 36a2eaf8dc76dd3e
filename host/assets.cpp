#include "host/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "support/handles.hpp"

namespace ql {

namespace {

using BrotliDecoder = Owned<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// Streams the whole entry through one decoder; none if the data is not a complete brotli stream.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  size_t available_in = compressed.size();
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::uint8_t* next_out = chunk;
    size_t available_out = sizeof chunk;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    // Needing more input means the stream was cut short: the table holds whole streams only.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [key](const AssetEntry& entry) { return entry.key == key; });
  return it == m_entries.end() ? nullptr : &*it;
}

std::optional<std::string> AssetTable::load(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(entry->compressed);
}

}  // namespace ql
