/*
 * Looks up compiled-in files by exact key with a linear scan and unpacks their brotli data into a
 * new string on each load. The table only views its entries, so the array behind the span must
 * outlive it and the pointers find() returns.
 */
#include "host/assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace ql::host::assets {

namespace {

// One call into a buffer of the recorded size: no growing, no copying.
std::optional<std::string> decompress(const AssetEntry& entry) {
  std::string out(entry.size, '\0');
  size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                                                             reinterpret_cast<std::uint8_t*>(out.data()));
  // Output shorter than the buffer would leave NUL padding at its end, so a size mismatch fails
  // even when decoding succeeds.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const auto it =
      std::find_if(m_entries.begin(), m_entries.end(), [key](const AssetEntry& entry) { return entry.key == key; });
  return it == m_entries.end() ? nullptr : &*it;
}

std::optional<std::string> AssetTable::load(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(*entry);
}

}  // namespace ql::host::assets
