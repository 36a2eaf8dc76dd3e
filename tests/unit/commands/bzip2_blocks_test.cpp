/*
 * Splits the bzip2 data of a zip entry into blocks and decodes each block separately. The tests go
 * through blocks_of, which writes a one-entry archive, reads the entry's raw bytes and level,
 * gathers the blocks that the search reports and then decodes them in order into one string each.
 * The results are compared with the source text for a whole stream, a damaged one and input that
 * the search refuses.
 */
#include "commands/bzip2_blocks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/handles.hpp"
#include "support/test_support.hpp"
#include "zip_fixture.hpp"

namespace {

using ql::commands::decode_bzip2_block;
using ql::commands::find_bzip2_blocks;
using ql::commands::ZipArchive;

// The fixed seed gives the same text on each run. The product wraps modulo 2^32 and its top four
// bits pick one of 16 characters, so the text has few runs for bzip2 to shorten before it fills a
// block. A block holds at most 900,000 bytes, so 2,500,000 characters need three.
std::string noisy(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t seed = 7;
  for (auto& c : text) {
    seed = seed * 1664525u + 1013904223u;
    c = "0123456789abcdef"[seed >> 28];
  }
  return text;
}

struct StringSink final : ql::commands::ByteSink {
  std::string data;
  ql::Status write(std::span<const std::uint8_t> piece) override {
    data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }
};

class Bzip2BlocksTest : public ::testing::Test {
 protected:
  // The blocks of a one-entry archive holding `entry`, each decoded on its own (empty when it fails).
  std::vector<std::string> blocks_of(const ql::test::FixtureEntry& entry) {
    ql::test::write_zip(m_dir / "a.zip", {entry});
    ql::UniqueFd fd(open((m_dir / "a.zip").c_str(), O_RDONLY));
    auto archive = ZipArchive::open(fd.get(), "a.zip");
    auto entries = archive->entries();
    auto raw = archive->open_raw(entries->at(0));
    auto level = ql::commands::bzip2_level(*raw);
    std::vector<ql::commands::Bzip2Block> found;
    std::vector<std::string> blocks;
    ql::commands::Bzip2Arena arena;  // one for all blocks, as a decoder slot reuses it
    // Blocks are just collected here. A refused stream therefore gives an empty list, even if some
    // blocks were reported before the refusal.
    if (!level || !find_bzip2_blocks(*raw, *level, [&](ql::commands::Bzip2Block block) {
          found.push_back(block);
          return true;
        }))
      return blocks;
    for (const auto& block : found) {
      StringSink sink;
      auto done = decode_bzip2_block(*raw, *level, block, arena, sink);
      // A failed block leaves an empty string in its place, so later blocks keep their index and
      // partial output is dropped.
      blocks.push_back(done ? sink.data : "");
    }
    return blocks;
  }
  ql::test::TempDir m_dir;
};

TEST_F(Bzip2BlocksTest, BlocksDecodedAloneJoinToTheData) {
  const std::string text = noisy(2500000);
  const auto blocks = blocks_of({"big", text, ql::test::kBzip2});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0] + blocks[1] + blocks[2] == text);
}

TEST_F(Bzip2BlocksTest, OnlyTheDamagedBlockFails) {
  const std::string text = noisy(2500000);
  // Four bits of content per character pack 900,000 characters into about 450,000 bytes, so 600000
  // falls within the second block.
  const auto blocks = blocks_of({"big", text, ql::test::kBzip2, 0, 0, false, 0, false, 600000});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0] == text.substr(0, blocks[0].size()));
  EXPECT_EQ(blocks[1], "");
  // Each string ends with the empty string, so the second condition is needed to show that the
  // last block was decoded.
  EXPECT_TRUE(text.ends_with(blocks[2]) && !blocks[2].empty());
}

TEST_F(Bzip2BlocksTest, RefusesWhatIsNotOneCompleteStream) {
  const std::string text = noisy(1000000);
  // An empty list means the level or the search refused the entry; a block that merely failed to
  // decode would still add an empty string.
  EXPECT_TRUE(blocks_of({"cut", text, ql::test::kBzip2, 0, 0, false, 100}).empty());
  EXPECT_TRUE(blocks_of({"raw", "BZh9 not really", ql::test::kBzip2, 0, 0, false, 0, true}).empty());
}

}  // namespace
