/*
 * Checks the reading of a bundle's property list and the test for a plain file name. Parsing gives
 * nothing unless the root is a dictionary; within one, each key is judged by itself and may be
 * absent from the result.
 */
#include "support/bundle_plist.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ql::support {
namespace {

// Takes the whole root element, so a test can also put an array there.
std::string plist_xml(const std::string& root) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         root + "\n</plist>\n";
}

TEST(BundlePlist, ReadsBothKeys) {
  auto list = parse_bundle_plist(plist_xml("<dict><key>CFBundleExecutable</key><string>quillore-loader</string>"
                                           "<key>CFBundleShortVersionString</key><string>3.4.1</string></dict>"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->executable, "quillore-loader");
  EXPECT_EQ(list->short_version, "3.4.1");
}

// An empty string counts as no text, as does an integer, but the parse itself still succeeds.
TEST(BundlePlist, AKeyThatIsNoTextIsLeftOut) {
  auto list = parse_bundle_plist(plist_xml("<dict><key>CFBundleExecutable</key><string></string>"
                                           "<key>CFBundleShortVersionString</key><integer>3</integer></dict>"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->executable, std::nullopt);
  EXPECT_EQ(list->short_version, std::nullopt);
}

TEST(BundlePlist, NothingWithoutADictionaryAtTheRoot) {
  EXPECT_FALSE(parse_bundle_plist(""));
  EXPECT_FALSE(parse_bundle_plist("not a property list"));
  EXPECT_FALSE(parse_bundle_plist(plist_xml("<array><string>quillore-loader</string></array>")));
}

// Only `.` and `..` are special as whole names, so `...` passes; a slash would make it a path.
TEST(BundlePlist, PlainFileNames) {
  EXPECT_TRUE(is_plain_file_name("quillore-loader"));
  EXPECT_TRUE(is_plain_file_name("..."));
  EXPECT_FALSE(is_plain_file_name("."));
  EXPECT_FALSE(is_plain_file_name(".."));
  EXPECT_FALSE(is_plain_file_name("bin/quillore-loader"));
}

}  // namespace
}  // namespace ql::support
