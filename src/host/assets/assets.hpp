#pragma once
// The page's files, brotli-compressed and compiled into the program.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ql::host::assets {

struct AssetEntry {
  std::string_view key;                      // "/index.html"
  std::span<const std::uint8_t> compressed;  // brotli
  std::size_t size = 0;                      // bytes after decompression
  std::string_view csp_hash;                 // "'sha256-...'" for scripts, empty otherwise
};

class AssetTable {
 public:
  // The table generated from the page at build time.
  static const AssetTable& embedded();

  AssetTable(std::span<const AssetEntry> entries);
  const AssetEntry* find(std::string_view key) const;
  // Decompressed bytes of `key`, fresh on every call; none if there is no such key or its data
  // does not decompress to exactly its recorded size.
  std::optional<std::string> load(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return m_entries; }

 private:
  std::span<const AssetEntry> m_entries;
};

}  // namespace ql::host::assets
