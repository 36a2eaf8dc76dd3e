/*
 * Installs archives built in memory over a bundle on disk and checks three things: the returned
 * error text, the bundle's tree, and which installer folders remain in the temporary folder.
 * Failures come from replacing rename, admin_move or temp_root in m_operations, or from real
 * conditions such as a read-only parent folder or a second file system. The replacements must be
 * set before install() is called, and the numbered rename failures depend on the order in which
 * the installer makes its moves.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive_builder.hpp"
#include "bundle_fixture.hpp"
#include "signing.hpp"
#include "support/handles.hpp"

namespace ql::test {
namespace {

namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

// The lines stand in the sorted order that tree() produces. A test may append a line only if it
// sorts after these, as "Contents/from-absolute" does: lower-case "f" comes after "M".
const std::string kNewTree =
    "Contents/\n"
    "Contents/Info.plist=plist new\n"
    "Contents/MacOS/\n"
    "Contents/MacOS/quillore-loader=build new\n";

// A rename that fails with `error` on the calls numbered in `failing` (from 1) and renames otherwise.
auto failing_rename(std::vector<int> failing, int error) {
  // The counter lives inside the lambda, hence mutable, and counts calls over the life of the
  // stored copy. With failing = {2}, call 1 renames, call 2 returns the error without touching the
  // disk, and call 3 renames again.
  return [failing, error, calls = 0](const fs::path& from, const fs::path& to) mutable {
    if (std::find(failing.begin(), failing.end(), ++calls) != failing.end()) return error;
    return updater::system_operations().rename(from, to);
  };
}

using InstallTest = BundleFixture;

TEST_F(InstallTest, ReplacesBundleWithArchiveContents) {
  // An unusual mode, so that a match at the end cannot come from the default mode of a newly made
  // folder.
  fs::permissions(m_bundle, fs::perms(0751));
  const std::time_t mtime = 1600000000;
  const auto archive = make_tar_gz({
      {.path = "Contents", .kind = Kind::folder, .mode = 0755},
      {.path = "Contents/Info.plist", .data = "plist new", .mode = 0600},
      {.path = "Contents/MacOS/quillore-loader", .data = "build new", .mode = 0755, .mtime = mtime},
      {.path = "Contents/MacOS/copy", .kind = Kind::hardlink, .data = "Contents/MacOS/quillore-loader"},
      {.path = "Contents/Resources/link", .kind = Kind::symlink, .data = "../MacOS/quillore-loader"},
  });
  // The archive has no entries for Contents/MacOS or Contents/Resources, so the install succeeds
  // only if missing parent folders are made.
  ASSERT_EQ(text_of(install(archive)), "");
  EXPECT_EQ(tree(m_bundle),
            "Contents/\n"
            "Contents/Info.plist=plist new\n"
            "Contents/MacOS/\n"
            "Contents/MacOS/copy=build new\n"
            "Contents/MacOS/quillore-loader=build new\n"
            "Contents/Resources/\n"
            "Contents/Resources/link -> ../MacOS/quillore-loader\n");
  struct stat info;
  ASSERT_EQ(stat((m_bundle / "Contents/MacOS/quillore-loader").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_mtime, mtime);
  ASSERT_EQ(stat((m_bundle / "Contents/Info.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(m_bundle.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u) << "the new bundle keeps the old bundle's mode";
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{}) << "unpack folder moved, backup removed";
}

TEST_F(InstallTest, EntriesWithDotDotAreNotWrittenAnywhere) {
  // Seen from Contents in an unpack folder, "../../escaped-target" is this file, so the hard link
  // entry below has a real target outside that it could reach.
  write_file(m_temp_root / "escaped-target", "outside");
  const auto archive = make_tar_gz({
      {.path = "Contents/Info.plist", .data = "plist new"},
      {.path = "../escaped1", .data = "x"},
      {.path = "Contents/../../escaped2", .data = "x"},
      {.path = "Contents/MacOS/../../../escaped3", .data = "x"},
      {.path = "Contents/escaped4", .kind = Kind::hardlink, .data = "../../escaped-target"},
      {.path = "/Contents/from-absolute", .data = "inside"},
      {.path = "Contents/MacOS/quillore-loader", .data = "build new"},
  });
  // Entries with ".." are skipped without failing the install, while the absolute name loses its
  // leading slash and lands inside the bundle.
  ASSERT_EQ(text_of(install(archive)), "");
  EXPECT_EQ(tree(m_bundle), kNewTree + "Contents/from-absolute=inside\n");
  // Comparing the whole test folder also shows files that landed beside the bundle or in the
  // temporary folder.
  EXPECT_EQ(tree(m_tmp.path()),
            "Quillore Loader.app/\n"
            "Quillore Loader.app/Contents/\n"
            "Quillore Loader.app/Contents/Info.plist=plist new\n"
            "Quillore Loader.app/Contents/MacOS/\n"
            "Quillore Loader.app/Contents/MacOS/quillore-loader=build new\n"
            "Quillore Loader.app/Contents/from-absolute=inside\n"
            "temp/\n"
            "temp/escaped-target=outside\n");
  // This folder lies above m_tmp, where the tree comparison does not look.
  EXPECT_FALSE(fs::exists(m_tmp.path().parent_path() / "escaped3"));
}

TEST_F(InstallTest, NothingIsWrittenThroughALink) {
  fs::create_directories(m_tmp / "outside");
  const auto archive = make_tar_gz({
      {.path = "Contents/evil", .kind = Kind::symlink, .data = (m_tmp / "outside").string()},
      {.path = "Contents/evil/planted", .data = "x"},
  });
  const auto result = install(archive);
  // The error names a path inside the unpack folder, whose name is partly random, so it is read
  // from disk. This works because the folder stays after a failed unpack.
  const auto unpacked = temp_folder(updater::kUnpackPrefix);
  EXPECT_EQ(text_of(result), ("Updater error: Cannot extract through symlink " + (unpacked / "Contents/evil/planted").string()));
  EXPECT_TRUE(fs::is_empty(m_tmp / "outside"));
  EXPECT_EQ(tree(m_bundle), m_old_tree);
}

TEST_F(InstallTest, EntriesUnderAFolderNamedAfterTheBundleStayInThatFolder) {
  // The bundle's own name at the front of an entry is not stripped: it becomes a nested folder
  // like any other name.
  ASSERT_EQ(text_of(install(make_build_archive("new", "Quillore Loader.app/"))), "");
  EXPECT_EQ(tree(m_bundle),
            "Quillore Loader.app/\n"
            "Quillore Loader.app/Contents/\n"
            "Quillore Loader.app/Contents/Info.plist=plist new\n"
            "Quillore Loader.app/Contents/MacOS/\n"
            "Quillore Loader.app/Contents/MacOS/quillore-loader=build new\n");
}

TEST_F(InstallTest, ArchiveThatCannotBeUnpackedLeavesBundleAlone) {
  auto truncated = make_build_archive("new");
  // Half the file keeps the gzip header intact, so the archive is recognised and fails only when
  // the input runs out.
  truncated.resize(truncated.size() / 2);
  auto damaged = make_build_archive("new");
  // The first 12 bytes stay as they are, which covers the ten-byte fixed gzip header. The damage
  // therefore shows up as a decompression error and not as an unknown format.
  for (std::size_t i = 12; i < damaged.size(); ++i) damaged[i] ^= 0x5a;
  struct {
    const char* name;
    std::vector<unsigned char> archive;
    std::string expected;
  } cases[] = {
      {"not gzip", to_vector("plain text, not an archive at all"),
       "Updater error: Unrecognized archive format"},
      {"damaged deflate data", damaged, "Updater error: gzip decompression failed"},
      {"truncated", truncated, "Updater error: truncated gzip input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_of(install(c.archive)), c.expected) << c.name;
    EXPECT_EQ(tree(m_bundle), m_old_tree) << c.name;
    EXPECT_EQ(temp_prefixes(), std::vector<std::string>{updater::kUnpackPrefix}) << c.name;
    // The failed unpack leaves its folder behind. Without this removal the next case would find
    // two prefixes where it expects one.
    fs::remove_all(temp_folder(updater::kUnpackPrefix));
  }
}

// The first folder has no Contents at all, the second has Contents but no MacOS inside it. Both
// are turned down before anything is unpacked.
TEST_F(InstallTest, FolderThatIsNotABundleIsNeverReplaced) {
  const auto bin = m_tmp / "bin";
  write_file(bin / "quillore-loader", "build old");
  write_file(bin / "other-program", "keep me");
  write_file(m_tmp / "half/Contents/Info.plist", "no MacOS folder");
  for (const auto& folder : {bin, m_tmp / "half"}) {
    const auto before = tree(folder);
    EXPECT_EQ(text_of(install_archive(make_build_archive("new"), folder, m_operations)),
              ("Updater error: the loader does not run from an application bundle (" + folder.string() +
                   " holds no Contents/MacOS folder), so the update is not installed"));
    EXPECT_EQ(tree(folder), before);
    EXPECT_EQ(temp_prefixes(), std::vector<std::string>{}) << "nothing written, not even the unpack folder";
  }
}

TEST_F(InstallTest, FailureOfTheSecondMovePutsTheRunningBundleBack) {
  // Call 1 moves the running bundle to the backup, call 2 should move the new tree into place and
  // fails, and call 3 puts the backup back.
  m_operations.rename = failing_rename({2}, ENOSPC);
  EXPECT_EQ(text_of(install(make_build_archive("new"))), "Updater error: No space left on device (os error 28)");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{});
}

TEST_F(InstallTest, BackupIsKeptWhenTheBundleCannotBePutBack) {
  // Failing call 3 as well blocks the way back, so the backup is the one remaining copy of the
  // running build and must not be cleaned up.
  m_operations.rename = failing_rename({2, 3}, EIO);
  const auto result = install(make_build_archive("new"));
  const auto backup = temp_folder(updater::kBackupPrefix);
  EXPECT_EQ(text_of(result), ("Updater error: Input/output error (os error 5); the running build could not be put "
                         "back (Input/output error (os error 5)) and is in " + backup.string()));
  EXPECT_FALSE(fs::exists(m_bundle));
  // The trees are equal without an extra level, so the backup folder is the moved bundle itself
  // and not a folder around it.
  EXPECT_EQ(tree(backup), m_old_tree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{updater::kBackupPrefix});
}

TEST_F(InstallTest, BundleThatCannotBeMovedAwayStaysAndUnpackedTreeGoes) {
  // EBUSY ends the install at once, unlike EACCES, which leads on to the administrator move.
  m_operations.rename = failing_rename({1}, EBUSY);
  EXPECT_EQ(text_of(install(make_build_archive("new"))), "Updater error: Device or resource busy (os error 16)");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{});
}

TEST_F(InstallTest, AdministratorMoveHandlesQuotesAndShellSyntaxInThePath) {
  // Holds both kinds of quotes, two forms of command substitution and a backslash, so a path
  // pasted unquoted into the shell command would break it or run touch.
  const auto folder = m_tmp / "it's \"odd\" $(touch pwned) `touch pwned` \\ folder";
  m_bundle = folder / "Quillore Loader's.app";
  make_bundle(m_bundle, "old");
  // The refused first rename sends the installer to admin_move. The shell then does the moving, so
  // those moves do not pass through this counter.
  m_operations.rename = failing_rename({1}, EACCES);
  m_operations.admin_move = move_with_sh;
  ASSERT_EQ(text_of(install(make_build_archive("new"))), "");
  EXPECT_EQ(tree(m_bundle), kNewTree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{});
  // A relative name, because a touch run by the shell would write to its working directory.
  EXPECT_FALSE(fs::exists("pwned"));
}

// These errors stand alone in backquotes, without the "Updater error: " in front that other
// failures have.
TEST_F(InstallTest, TemporaryFolderThatCannotBeMadeEndsWithTheSystemError) {
  write_file(m_tmp / "a-file", "not a folder");
  struct {
    fs::path root;
    std::string expected;
  } cases[] = {
      {m_tmp / "missing", "`No such file or directory (os error 2)`"},
      {m_tmp / "a-file", "`Not a directory (os error 20)`"},
  };
  for (const auto& c : cases) {
    m_operations.temp_root = c.root;
    EXPECT_EQ(text_of(install(make_build_archive("new"))), c.expected) << c.root;
    EXPECT_EQ(tree(m_bundle), m_old_tree);
  }
}

// A folder nobody may write to: immutable for root (who ignores modes), mode 0555 otherwise.
class ReadOnlyParentTest : public BundleFixture {
 protected:
  // The bundle has to exist before its parent is locked. m_old_tree still fits this second bundle,
  // because it has the same marker and tree() writes paths relative to the root.
  void SetUp() override {
    BundleFixture::SetUp();
    m_parent = m_tmp / "apps";
    m_bundle = m_parent / "Quillore Loader.app";
    make_bundle(m_bundle, "old");
    if (geteuid() == 0) {
      // True only if chattr ran and returned 0, so TearDown clears the flag only where it was set.
      m_immutable = updater::run_program({"chattr", "+i", m_parent.string()}) == Result<int>(0);
      if (!m_immutable) GTEST_SKIP() << "running as root and chattr +i failed here: no folder root cannot write to";
    } else {
      fs::permissions(m_parent, fs::perms(0555));
    }
  }
  // The flag has to go before m_tmp is destroyed, since even root cannot delete entries from an
  // immutable folder.
  void TearDown() override {
    if (m_immutable) (void)updater::run_program({"chattr", "-i", m_parent.string()});
  }
  fs::path m_parent;
  bool m_immutable = false;
};

// Renaming out of the parent fails with EPERM under the immutable flag and with EACCES under mode
// 0555. Both have to reach the administrator move, here the system's own.
TEST_F(ReadOnlyParentTest, EndsWithTheAdministratorMoveError) {
  EXPECT_EQ(text_of(install(make_build_archive("new"))), "`Operation not supported (os error 95)`");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{updater::kUnpackPrefix}) << "the unpack folder stays";
}

TEST_F(ReadOnlyParentTest, RefusedAdministratorMoveRemovesTheUnpackedTree) {
  m_operations.admin_move = move_with_sh;  // without real rights its moves fail too
  EXPECT_EQ(text_of(install(make_build_archive("new"))), "`Failed to move the new app into place`");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{});
}

TEST_F(InstallTest, BundleOnAnotherFileSystemIsLeftInPlace) {
  const auto volume = m_tmp / "volume";
  fs::create_directories(volume);
  // The user is checked first, so mount is tried only as root.
  if (geteuid() != 0 || mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "needs root to mount a tmpfs";
  // Set up only after the mount worked, and run before the fixture deletes m_tmp. MNT_DETACH lets
  // the unmount go through even if something still uses the volume.
  ScopeGuard unmount([&] { umount2(volume.c_str(), MNT_DETACH); });
  m_bundle = volume / "Quillore Loader.app";
  make_bundle(m_bundle, "old");
  // The temporary folder and the volume are different file systems, so rename fails with EXDEV.
  // The installer reports that and does not fall back to copying.
  EXPECT_EQ(text_of(install(make_build_archive("new"))), "Updater error: Invalid cross-device link (os error 18)");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(temp_prefixes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ql::test
