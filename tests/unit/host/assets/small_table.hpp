#pragma once
// An AssetTable built in the test from plain texts, compressed here with brotli, so the tests do
// not depend on the page files.
#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/assets/assets.hpp"

namespace ql::test {

inline std::vector<std::uint8_t> brotli_compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  size_t size = out.size();
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

class SmallTable {
 public:
  explicit SmallTable(std::vector<std::pair<std::string, std::string>> files) {
    for (auto& [key, content] : files) add_raw(key, brotli_compress(content), content.size());
  }
  // Adds an entry whose stored bytes and recorded size are given as they are (for broken data).
  void add_raw(std::string key, std::vector<std::uint8_t> stored, std::size_t size) {
    m_keys.push_back(std::move(key));
    m_data.push_back(std::move(stored));
    m_sizes.push_back(size);
    m_entries.clear();
    for (std::size_t i = 0; i < m_keys.size(); ++i) m_entries.push_back({m_keys[i], m_data[i], m_sizes[i], ""});
  }
  host::assets::AssetTable table() const { return host::assets::AssetTable(m_entries); }

 private:
  std::deque<std::string> m_keys;
  std::deque<std::vector<std::uint8_t>> m_data;
  std::vector<std::size_t> m_sizes;
  std::vector<host::assets::AssetEntry> m_entries;
};

}  // namespace ql::test
