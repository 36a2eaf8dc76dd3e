/*
 * Checks that the blocks of a bzip2 stream can be found and decoded separately, and that broken or
 * extreme streams are refused within a memory limit. The first tests write generated text into a
 * one-entry archive, read the raw data back and decode block by block, so the returned strings
 * show which blocks survived. The last test builds its streams by hand and runs a whole
 * extraction, checking answer and peak memory.
 */
#include "unzip/bzip2_blocks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include "support/handles.hpp"
#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

namespace ql::unzip {
namespace {

// The top four bits of each seed pick a hex digit, so the text is repeatable and 900 000
// characters compress to roughly 450 000 bytes.
std::string noisy(std::size_t size) {
  std::string text(size, ' ');
  std::uint32_t seed = 7;
  for (auto& c : text) {
    seed = seed * 1664525u + 1013904223u;
    c = "0123456789abcdef"[seed >> 28];
  }
  return text;
}

struct StringSink final : ByteSink {
  std::string data;
  ql::Status write(std::span<const std::uint8_t> piece) override {
    data.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  }
};

class Bzip2BlocksTest : public ::testing::Test {
 protected:
  // The blocks of a one-entry archive holding `entry`, each decoded on its own (empty when it fails).
  std::vector<std::string> blocks_of(const test::FixtureEntry& entry) {
    test::write_zip(m_dir / "a.zip", {entry});
    support::UniqueFd fd(open((m_dir / "a.zip").c_str(), O_RDONLY));
    auto archive = ZipArchive::open(fd.get(), "a.zip");
    auto entries = archive->entries();
    auto raw = archive->open_raw(entries->at(0));
    auto level = bzip2_level(*raw);
    std::vector<Bzip2Block> found;
    std::vector<std::string> blocks;
    Bzip2Arena arena;  // one for all blocks, as a decoder slot reuses it
    if (!level || !find_bzip2_blocks(*raw, *level, [&](Bzip2Block block) {
          found.push_back(block);
          return true;
        }))
      return blocks;
    for (const auto& block : found) {
      StringSink sink;
      auto done = decode_bzip2_block(*raw, *level, block, arena, sink);
      // A failed block adds an empty string and drops its partial output, so positions still match
      // the stream; a refused stream returns no elements at all.
      blocks.push_back(done ? sink.data : "");
    }
    return blocks;
  }
  test::TempDir m_dir;
};

TEST_F(Bzip2BlocksTest, BlocksDecodedAloneJoinToTheData) {
  const std::string text = noisy(2500000);
  // A bzip2 block holds at most 900 000 bytes, so this text needs at least three.
  const auto blocks = blocks_of({"big", text, test::kBzip2});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0] + blocks[1] + blocks[2] == text);
}

TEST_F(Bzip2BlocksTest, OnlyTheDamagedBlockFails) {
  const std::string text = noisy(2500000);
  // Position 600 000 lies past the first block's 450 000 or so compressed bytes and before the
  // second ends near 900 000.
  const auto blocks = blocks_of({"big", text, test::kBzip2, 0, 0, false, 0, false, 600000});
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_TRUE(blocks[0] == text.substr(0, blocks[0].size()));
  EXPECT_EQ(blocks[1], "");
  // Every string ends with the empty string, so the second check is what shows that the third
  // block decoded.
  EXPECT_TRUE(text.ends_with(blocks[2]) && !blocks[2].empty());
}

TEST_F(Bzip2BlocksTest, RefusesWhatIsNotOneCompleteStream) {
  const std::string text = noisy(1000000);
  EXPECT_TRUE(blocks_of({"cut", text, test::kBzip2, 0, 0, false, 100}).empty());
  EXPECT_TRUE(blocks_of({"raw", "BZh9 not really", test::kBzip2, 0, 0, false, 0, true}).empty());
}

std::string bytes(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned value : values) out += static_cast<char>(value);
  return out;
}

// Extraction stays within 64 MB plus 16 MB for each hostile case: a block of long runs decodes
// to 45 MB, and a "block" may be made as long as the archive.
TEST(Bzip2BoundsTest, HostileEntriesStayUnderTheMemoryCeiling) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory hides the extraction's";
#endif
  constexpr long kCeilingKib = (64 + 16) * 1024;
  test::TempDir dir;
  const std::string marker = bytes({0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0, 0, 0, 0});
  const std::string end = bytes({0x17, 0x72, 0x45, 0x38, 0x50, 0x90, 0, 0, 0, 0});

  // After bzip2's first run-length step each run takes five bytes, about 882 000 in all, which
  // fits a 900 000-byte block.
  const std::string zeros(45000000, '\0');  // one block: 176 471 runs of 255 bytes
  const std::string zero_block = test::bzip2(zeros);
  const auto zero_crc =
      static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size()));
  std::vector<test::FixtureEntry> runs;
  // Together the four entries expand to 180 MB, over twice the ceiling, so keeping all output in
  // memory would fail the test.
  for (int i = 0; i < 4; ++i)
    runs.push_back({.name = "zeros" + std::to_string(i),
                    .data = zero_block,
                    .method = test::kBzip2,
                    .as_is = true,
                    .recorded_size = zeros.size(),
                    .recorded_crc = zero_crc});

  std::string noise = "BZh9" + marker;
  std::uint32_t seed = 3;
  // 64 MiB of noise follows a single marker; two copies in memory would already pass the 80 MiB
  // ceiling.
  while (noise.size() < (64u << 20)) {
    seed = seed * 1664525u + 1013904223u;
    noise += static_cast<char>(seed >> 24);
  }
  // Ten marker bytes and 14 filler bytes make 24, so 48 MiB hold 2 097 152 markers.
  std::string flood = "BZh9";
  while (flood.size() < (48u << 20)) flood += marker + std::string(14, 'U');

  const struct {
    const char* label;
    std::vector<test::FixtureEntry> entries;
    std::string expected;
  } cases[] = {
      {"long runs", runs, "success"},
      {"one long \"block\"",
       {{.name = "noise", .data = noise + end, .method = test::kBzip2, .as_is = true, .recorded_size = 100u << 20}},
       "entry \"noise\": the compressed data is corrupt"},
      {"a marker every 24 bytes",
       {{.name = "flood", .data = flood + end, .method = test::kBzip2, .as_is = true, .recorded_size = 100u << 20}},
       "entry \"flood\": the compressed data is corrupt"},
  };
  for (const auto& c : cases) {
    test::write_zip(dir / "a.zip", c.entries);
    const test::ProbeRun run = test::run_probe(dir / "a.zip", dir / "out");
    EXPECT_EQ(run.answer, c.expected) << c.label;
    // A peak of zero would pass the ceiling check without anything having been measured.
    EXPECT_GT(run.peak_kib, 0) << c.label;
    EXPECT_LE(run.peak_kib, kCeilingKib) << c.label;
    std::filesystem::remove_all(dir / "out");
  }
}

}  // namespace
}  // namespace ql::unzip
