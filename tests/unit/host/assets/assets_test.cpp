/*
 * Checks that an AssetTable finds an entry only by its exact key and returns its decompressed
 * content, or nothing when the data does not unpack to the recorded size. SmallTable supplies the
 * entries, with add_raw for data and sizes that need not agree.
 */
#include <gtest/gtest.h>

#include "small_table.hpp"

namespace ql::host::assets {
namespace {

// Text that is larger than one decoder output chunk and compresses well but not trivially.
std::string large_text() {
  std::string text;
  // Multiplying and taking the remainder scatters the numbers, so neighbouring lines differ. Lines
  // have at least 8 characters, which keeps i at or below 62500 and the product well within int.
  for (int i = 0; text.size() < 500'000; ++i) text += "line " + std::to_string(i * 7919 % 100003) + ";\n";
  return text;
}

TEST(AssetTable, LoadsEachEntryDecompressedByExactKey) {
  const std::string big = large_text();
  test::SmallTable files({{"/index.html", "<p>doc</p>"}, {"/static/big.js.map", big}, {"/empty.txt", ""}});
  const AssetTable table = files.table();

  EXPECT_EQ(table.load("/index.html"), "<p>doc</p>");
  EXPECT_EQ(table.load("/static/big.js.map"), big);
  EXPECT_EQ(table.load("/empty.txt"), "");

  // Lookup is an exact match on the key: no leading "/" added, no prefix, no case folding.
  for (const char* key : {"index.html", "/index.htm", "/index.html/", "/INDEX.HTML", "/static/big.js", ""}) {
    EXPECT_EQ(table.find(key), nullptr) << key;
    EXPECT_EQ(table.load(key), std::nullopt) << key;
  }
  // An empty file must stay distinct from a missing one: load gives "" for the first and nullopt
  // for the second.
  ASSERT_NE(table.find("/empty.txt"), nullptr);
  EXPECT_EQ(table.find("/empty.txt")->key, "/empty.txt");
}

TEST(AssetTable, DataThatDoesNotDecompressToItsRecordedSizeLoadsNothing) {
  const std::string text = large_text();
  std::vector<std::uint8_t> cut = test::brotli_compress(text);
  cut.resize(cut.size() / 2);
  test::SmallTable files({});
  files.add_raw("/cut.js", cut, text.size());
  files.add_raw("/garbage.js", {0xff, 0xff, 0xff, 0xff, 0x00, 0x12}, 6);
  files.add_raw("/short.js", test::brotli_compress(text), text.size() - 1);
  files.add_raw("/long.js", test::brotli_compress(text), text.size() + 1);
  files.add_raw("/exact.js", test::brotli_compress(text), text.size());
  const AssetTable table = files.table();

  // Damage does not hide an entry from find; it only shows in load. Sizes one too small or one too
  // large fail alike, and /exact.js proves that the same data loads with the right size.
  EXPECT_NE(table.find("/cut.js"), nullptr);
  for (const char* key : {"/cut.js", "/garbage.js", "/short.js", "/long.js"})
    EXPECT_EQ(table.load(key), std::nullopt) << key;
  EXPECT_EQ(table.load("/exact.js"), text);
}

}  // namespace
}  // namespace ql::host::assets
