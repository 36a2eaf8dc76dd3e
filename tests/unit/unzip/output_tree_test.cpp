/*
 * Plants symbolic links in an output folder and checks that the tree opened on it creates no
 * folder or file through them. The links sit at the top level and one level down, and lead to a
 * folder, to an existing file and to a missing one. Each refusal is compared as text, and a last
 * listing shows that the folder behind the links still holds only its first file.
 */
#include "unzip/output_tree.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

namespace ql::unzip {
namespace {

namespace fs = std::filesystem;
using test::listing;
using test::Tree;

// The answer as text, so that a failure shows it.
std::string answer(const Status& status) { return status ? "success" : status.error(); }

// The folder an extraction writes to refuses links the same way (here one placed in it on purpose).
TEST(OutputTreeTest, NeverWritesThroughLinks) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path outside = root / "outside";
  test::write_file(outside / "file", "original");
  fs::create_directories(root / "out/a");
  fs::create_directory_symlink(outside, root / "out/evil");
  fs::create_directory_symlink(outside, root / "out/a/evil");
  fs::create_symlink(outside / "file", root / "out/target");
  fs::create_symlink(outside / "new", root / "out/dangling");
  // The second argument is the name that errors show: the messages below begin with /shown, not
  // with the temporary path.
  auto tree = OutputTree::open((root / "out").string(), "/shown");
  ASSERT_TRUE(tree.has_value());
  const std::vector<std::string> folder{"evil", "sub"}, nested{"a", "evil", "b"}, through{"evil", "pwned"};
  const std::vector<std::string> file{"target"}, dangling{"dangling"};
  const std::string refused = "\" is a symbolic link; nothing is written through it";
  EXPECT_EQ(answer(tree->make_folders(folder)), "\"/shown/evil" + refused);
  EXPECT_EQ(answer(tree->make_folders(nested)), "\"/shown/a/evil" + refused);
  for (const auto* parts : {&through, &file, &dangling}) {
    auto created = tree->create_file(*parts);
    EXPECT_EQ(created ? "success" : created.error(), "\"/shown/" + parts->front() + refused);
  }
  EXPECT_EQ(listing(outside), (Tree{{"file", "original"}}));
}

}  // namespace
}  // namespace ql::unzip
