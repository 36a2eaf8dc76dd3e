#include "unzip/deflate_scan.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/zip_fixture.hpp"

namespace ql::unzip {
namespace {

// Text with long-range repeats, so that blocks refer back across piece boundaries.
std::string sample(std::size_t size) {
  std::string text;
  std::uint32_t seed = 3;
  while (text.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    if (text.size() > 5000 && (seed >> 30) == 0) {
      const std::size_t from = text.size() - 1000 - (seed >> 8) % 4000;
      text += text.substr(from, 200);
    } else {
      text += "abcdefghijklmnopqrstuvwxyz0123456789 \n"[(seed >> 20) % 38];
    }
  }
  text.resize(size);
  return text;
}

// Raw deflate at `level`, with 16 zero bytes after it for the decoder's look-ahead.
std::string deflate(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  return test::deflate_raw(data, level, strategy) + std::string(16, '\0');
}

std::span<const std::uint8_t> bytes_of(const std::string& compressed) {
  return {reinterpret_cast<const std::uint8_t*>(compressed.data()), compressed.size() - 16};
}

// The window of a scanned piece, with references resolved against the previous piece's window.
std::string resolved(const ScannedChunk& chunk, const std::string& previous) {
  std::string window(kDeflateWindow, '\0');
  for (std::size_t i = 0; i < kDeflateWindow; ++i) {
    const std::uint16_t value = chunk.window[i];
    window[i] = static_cast<char>(value < 256 ? value : static_cast<unsigned char>(previous[value - 256]));
  }
  return window;
}

TEST(ScanDeflate, PiecesBetweenFoundBlocksAddUpToTheData) {
  const std::string text = sample(3000000);
  const struct {
    int level;
    int strategy;
  } cases[] = {{9, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY}, {6, Z_FIXED}, {0, Z_DEFAULT_STRATEGY}};
  for (const auto& c : cases) {
    const std::string compressed = deflate(text, c.level, c.strategy);
    const auto bytes = bytes_of(compressed);
    const std::uint64_t bits = bytes.size() * 8;
    std::vector<std::uint64_t> starts{0};
    for (std::uint64_t from = bits / 4; from < bits; from += bits / 4) {
      if (auto found = find_deflate_block(bytes, from, from + bits / 8)) starts.push_back(*found);
    }
    // Fixed codes and stored blocks are never entry points: those streams stay in one piece.
    const bool dynamic = c.strategy != Z_FIXED && c.level != 0;
    EXPECT_EQ(starts.size() > 1, dynamic) << c.level;
    std::uint64_t total = 0;
    std::string window;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      auto stop = i + 1 < starts.size() ? std::optional(starts[i + 1]) : std::nullopt;
      auto piece = scan_deflate(bytes, starts[i], stop);
      ASSERT_TRUE(piece.has_value()) << c.level << " piece " << i;
      total += piece->size;
      window = resolved(*piece, window);
      EXPECT_TRUE(window == text.substr(total - kDeflateWindow, kDeflateWindow)) << c.level << " piece " << i;
    }
    EXPECT_EQ(total, text.size()) << c.level;
  }
}

TEST(ScanDeflate, RejectsPiecesThatDoNotEndWhereAsked) {
  const std::string text = sample(1000000);
  std::string compressed = deflate(text, 9);
  const auto bytes = bytes_of(compressed);
  const std::uint64_t bits = bytes.size() * 8;
  auto found = find_deflate_block(bytes, bits / 2, bits);
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(scan_deflate(bytes, 0, *found).has_value());
  EXPECT_FALSE(scan_deflate(bytes, 0, *found + 1).has_value());  // no block ends there
  EXPECT_FALSE(scan_deflate(bytes, *found, *found).has_value());
  EXPECT_FALSE(scan_deflate(bytes.first(bytes.size() / 2), 0, std::nullopt).has_value());  // cut short
  EXPECT_FALSE(scan_deflate(bytes, *found + 3, std::nullopt).has_value());                 // not a block start
}

}  // namespace
}  // namespace ql::unzip
