/*
 * Creates a staging folder for a real output path, writes a file into its tree, puts that file in
 * place and checks what is left once the staging object is gone.
 */
#include "unzip/unzip_staging.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "support/zip_fixture.hpp"

namespace ql::unzip {
namespace {

namespace fs = std::filesystem;
using ql::test::listing;
using ql::test::staging_folders;
using ql::test::Tree;

class UnzipStagingTest : public ::testing::Test {
 protected:
  fs::path output() const { return m_dir / "out"; }
  ql::test::TempDir m_dir;
};

// The staging folder sits beside the output, private to its run, and goes with it.
TEST_F(UnzipStagingTest, StagesBesideTheOutput) {
  fs::create_directories(output());
  const std::string real = fs::canonical(output()).string();
  {
    auto staging = UnzipStaging::create(real);
    ASSERT_TRUE(staging.has_value()) << staging.error();
    // tree() is a folder inside the staging folder, so its parent is the one that must sit next to
    // the output.
    const fs::path folder = fs::path(staging->tree()).parent_path();
    EXPECT_EQ(folder.parent_path(), fs::canonical(m_dir.path()));
    EXPECT_TRUE(folder.filename().string().starts_with(".out.unzip-"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    test::write_file(fs::path(staging->tree()) / "f", "x");
    // The failed place() names the final path, not the staged one, and does not end the staging:
    // "f" is still placed afterwards.
    EXPECT_EQ(
        staging->place("missing"),
        ql::Status(ql::fail("cannot put \"" + real + "/missing\" in place: No such file or directory (os error 2)")));
    EXPECT_TRUE(staging->place("f").has_value());
  }
  // The inner scope has ended the staging object, so the placed file must outlive it.
  EXPECT_EQ(listing(output()), (Tree{{"f", "x"}}));
  EXPECT_EQ(staging_folders(m_dir.path()), 0u);
}

}  // namespace
}  // namespace ql::unzip
