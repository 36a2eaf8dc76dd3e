/*
 * Checks that extracting with eight threads gives the same answer and files as extracting with
 * one, for intact, damaged, cut and wrongly checksummed entries. Each case writes one archive with
 * a large and a small entry, extracts it twice into separate folders and compares the results. The
 * single-threaded run is the reference, so no error texts are spelled out here.
 */
#include "unzip/extractor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/handles.hpp"
#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

namespace ql::unzip {
namespace {

namespace fs = std::filesystem;
using test::FixtureEntry;
using test::kBzip2;
using test::kDeflated;

// Compresses about two to one with matches reaching far back, like program files.
std::string program_like(std::size_t size, std::uint32_t seed) {
  // Past 40 000 characters, about one step in 64 copies 20 to 79 characters from 1 000 to 30 999
  // back, so the source always exists and stays within deflate's 32 768-byte window.
  std::string text;
  text.reserve(size);
  while (text.size() < size) {
    seed = seed * 1664525u + 1013904223u;
    if (text.size() > 40000 && (seed >> 26) == 0) {
      text += text.substr(text.size() - 1000 - (seed >> 8) % 30000, 20 + (seed >> 4) % 60);
    } else {
      text += "abcdefghijklmnop"[(seed >> 16) % 16];
    }
  }
  text.resize(size);
  return text;
}

struct Outcome {
  std::string answer;
  std::string big;
  std::string small;
};

class ExtractorTest : public ::testing::Test {
 protected:
  // Extracts the archive into a fresh folder with `threads` threads.
  Outcome extract(unsigned threads) {
    const fs::path out = m_dir / ("out" + std::to_string(threads));
    fs::remove_all(out);
    // The folder has to exist before canonical() resolves it, as that fails on a missing path.
    fs::create_directories(out);
    support::UniqueFd fd(open((m_dir / "a.zip").c_str(), O_RDONLY));
    auto archive = ZipArchive::open(fd.get(), "a.zip");
    auto entries = archive->entries();
    auto tree = OutputTree::open(fs::canonical(out).string());
    auto done = extract_entries(*archive, *entries, *tree, ExtractOptions{.threads = threads});
    // The files are read whatever the status, so what a failed run leaves behind is compared too.
    return {done.status ? "success" : done.status.error(), test::read_file(out / "big"),
            test::read_file(out / "small")};
  }
  test::TempDir m_dir;
};

// Large entries are split across threads (deflated ones only with 8 threads or more); whatever
// happens, the answer and the files must be those of extracting on one thread.
TEST_F(ExtractorTest, SplitEntriesEndLikeSequentialExtraction) {
  const std::string text = program_like(12000000, 5);  // about 4.3 MB deflated
  const struct {
    const char* label;
    FixtureEntry big;
  } cases[] = {
      {"deflated", {"big", text, kDeflated}},
      {"deflated, wrong CRC-32", {"big", text, kDeflated, 0, 0, true}},
      {"deflated, damaged", {"big", text, kDeflated, 0, 0, false, 0, false, 2500000}},
      {"deflated, damaged early", {"big", text, kDeflated, 0, 0, false, 0, false, 300}},
      {"deflated, cut short", {"big", text, kDeflated, 0, 0, false, 5000}},
      {"bzip2", {"big", text.substr(0, 3000000), kBzip2}},
      {"bzip2, damaged", {"big", text.substr(0, 3000000), kBzip2, 0, 0, false, 0, false, 900000}},
  };
  for (const auto& c : cases) {
    test::write_zip(m_dir / "a.zip", {c.big, {"small", "s", kDeflated}});
    const Outcome alone = extract(1);
    const Outcome split = extract(8);
    EXPECT_EQ(split.answer, alone.answer) << c.label;
    EXPECT_TRUE(split.big == alone.big) << c.label << ": " << split.big.size() << " vs " << alone.big.size()
                                        << " bytes";
    // Holds for the failing cases too: an error in the big entry must not cost the small one.
    EXPECT_EQ(split.small, "s") << c.label;
    // Equal answers would also result if both runs failed alike, so undamaged entries must succeed
    // and match the source text.
    if (c.big.flip == 0 && c.big.cut == 0 && !c.big.wrong_crc) {
      EXPECT_EQ(split.answer, "success") << c.label;
      EXPECT_TRUE(split.big == c.big.data) << c.label;
    }
  }
}

}  // namespace
}  // namespace ql::unzip
