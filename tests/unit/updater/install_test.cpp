/*
 * Installs archives over a real bundle folder on disk and compares the exact result text, the
 * bundle's tree and what remains beside it. The fixture supplies the old build in place, its
 * recorded tree and a set of replaceable file operations; a test prepares the archive, the folders
 * or those operations, then installs. The swap under test moves the old bundle to a backup, moves
 * the unpacked tree into its place, and moves the backup back if that second step fails. A test
 * can make a chosen step fail by replacing the rename or the administrator move. Tests that need
 * an unwritable folder or a mount of their own skip themselves where these cannot be had.
 */
#include "updater/install.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/archive_builder.hpp"
#include "support/bundle_fixture.hpp"
#include "support/signing.hpp"
#include "support/handles.hpp"

namespace ql::updater {
namespace {

namespace fs = std::filesystem;
using Kind = test::TarEntry::Kind;

// A rename that fails with `error` on the calls numbered in `failing` (from 1) and renames otherwise.
auto failing_rename(std::vector<int> failing, int error) {
  // The count lives inside the closure, hence `mutable`, and runs over the whole life of the
  // stored function, not per installation. With failing = {2}, call 1 renames, call 2 returns the
  // error without touching the disk, and call 3 renames again.
  return [failing, error, calls = 0](const fs::path& from, const fs::path& to) mutable {
    if (std::find(failing.begin(), failing.end(), ++calls) != failing.end()) return error;
    // Both returns must have the same deduced type, so the real rename has to give an int as
    // `error` does.
    return system_operations().rename(from, to);
  };
}

class InstallTest : public test::BundleFixture {
 protected:
  // Tests that expect extra files append lines to this text, which matches only while the added
  // path is listed after the rest of the tree.
  const std::string kNewTree = bundle_tree(test::kNewVersion);
};

TEST_F(InstallTest, ReplacesBundleWithArchiveContents) {
  // An unusual mode, so that a bundle folder created with a common mode such as 0755 cannot pass
  // the check at the end by accident.
  fs::permissions(m_bundle, fs::perms(0751));
  // A fixed time in the past can only come from the archive entry, never from the moment of
  // unpacking.
  const std::time_t mtime = 1600000000;
  // There are no entries for Contents/MacOS and Contents/Resources, so unpacking has to create
  // missing parent folders. The two link kinds name their targets differently: the hard link's
  // from the top of the archive, the symbolic link's relative to the folder the link is in. The
  // hard link comes after the file it refers to.
  const auto archive = test::make_tar_gz({
      {.path = "Contents", .kind = Kind::folder, .mode = 0755},
      {.path = "Contents/Info.plist", .data = test::info_plist(test::kNewVersion), .mode = 0600},
      {.path = "Contents/MacOS/quillore-loader", .data = "build new", .mode = 0755, .mtime = mtime},
      {.path = "Contents/MacOS/copy", .kind = Kind::hardlink, .data = "Contents/MacOS/quillore-loader"},
      {.path = "Contents/Resources/link", .kind = Kind::symlink, .data = "../MacOS/quillore-loader"},
  });
  ASSERT_EQ(test::text_of(install(archive)), "");
  EXPECT_EQ(tree(m_bundle), "Contents/\n"
                            "Contents/Info.plist=" +
                                test::info_plist(test::kNewVersion) +
                                "\n"
                                "Contents/MacOS/\n"
                                "Contents/MacOS/copy=build new\n"
                                "Contents/MacOS/quillore-loader=build new\n"
                                "Contents/Resources/\n"
                                "Contents/Resources/link -> ../MacOS/quillore-loader\n");
  // The mask 07777 drops the file type bits that st_mode also carries and keeps the permission,
  // set-id and sticky bits.
  struct stat info;
  ASSERT_EQ(stat((m_bundle / "Contents/MacOS/quillore-loader").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(info.st_mtime, mtime);
  ASSERT_EQ(stat((m_bundle / "Contents/Info.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(m_bundle.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0751u) << "the new bundle keeps the old bundle's mode";
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "unpack folder moved, backup removed";
}

TEST_F(InstallTest, EntriesWithDotDotAreNotWrittenAnywhere) {
  const auto parent = m_bundle.parent_path();
  // Gives the hard link entry below a real file to reach, so a link that got out would succeed and
  // show, instead of failing for lack of a target.
  test::write_file(parent / "escaped-target", "outside");
  // The unpack folder lies beside the bundle, so `../escaped1`, `Contents/../../escaped2` and
  // `Contents/MacOS/../../../escaped3` would all land in the bundle's parent folder. They are
  // passed over without failing the installation. The absolute path is treated differently: it
  // loses its leading slash and is unpacked inside the bundle.
  const auto archive = test::make_tar_gz({
      {.path = "Contents/Info.plist", .data = test::info_plist(test::kNewVersion)},
      {.path = "../escaped1", .data = "x"},
      {.path = "Contents/../../escaped2", .data = "x"},
      {.path = "Contents/MacOS/../../../escaped3", .data = "x"},
      {.path = "Contents/escaped4", .kind = Kind::hardlink, .data = "../../escaped-target"},
      {.path = "/Contents/from-absolute", .data = "inside"},
      {.path = "Contents/MacOS/quillore-loader", .data = "build 3.4.2", .mode = 0755},
  });
  ASSERT_EQ(test::text_of(install(archive)), "");
  EXPECT_EQ(tree(m_bundle), kNewTree + "Contents/from-absolute=inside\n");
  // The three escaped names would appear in this list if they had been written; the check of m_tmp
  // below covers the level above.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"escaped-target"});
  EXPECT_EQ(test::read_file(parent / "escaped-target"), "outside");
  EXPECT_EQ(std::distance(fs::directory_iterator(m_tmp.path()), fs::directory_iterator()), 1) << "only apps/";
}

TEST_F(InstallTest, NothingIsWrittenThroughALink) {
  fs::create_directories(m_tmp / "outside");
  // The order matters: the first entry creates the link, and only then would the second be written
  // through it. The link itself may point outside; the write that passes through it is what ends
  // the installation.
  const auto archive = test::make_tar_gz({
      {.path = "Contents/evil", .kind = Kind::symlink, .data = (m_tmp / "outside").string()},
      {.path = "Contents/evil/planted", .data = "x"},
  });
  const auto result = test::text_of(install(archive));
  const auto unpack_folder = (m_bundle.parent_path() / kUnpackPrefix).string();
  // The unpack folder's name has an ending that differs from run to run, so only the text before
  // and after it can be compared.
  EXPECT_TRUE(result.starts_with("Updater error: Cannot extract through symlink " + unpack_folder) &&
              result.ends_with("/Contents/evil/planted"))
      << result;
  EXPECT_TRUE(fs::is_empty(m_tmp / "outside"));
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the partly filled unpack folder is removed";
}

// Archives that are signed but are not the announced build: each fails before the swap, leaves the
// running bundle byte for byte and nothing new beside it.
TEST_F(InstallTest, ArchiveThatIsNotTheAnnouncedBuildIsNotInstalled) {
  auto truncated = test::make_build_archive(test::kNewVersion);
  // Half of the data still begins with a whole gzip header, so the archive is recognized and fails
  // for its missing end rather than for its format.
  truncated.resize(truncated.size() / 2);
  auto damaged = test::make_build_archive(test::kNewVersion);
  // A gzip header without optional fields is 10 bytes long, so starting at 12 leaves it whole and
  // the failure comes from the compressed data. XOR with a value other than zero changes each byte
  // it touches.
  for (std::size_t i = 12; i < damaged.size(); ++i) damaged[i] ^= 0x5a;
  const std::string not_installed = "Updater error: the downloaded build is not installed: ";
  // The two good entries are combined with a missing or spoiled counterpart, so a case fails for
  // the reason it names.
  const test::TarEntry plist = {.path = "Contents/Info.plist", .data = test::info_plist(test::kNewVersion)};
  const test::TarEntry program = {.path = "Contents/MacOS/quillore-loader", .data = "build", .mode = 0755};
  // The README case lacks both the program and Info.plist but reports the program, which pins the
  // order of the checks. In the case of a folder named after the bundle the files are all there,
  // one level too deep: paths are looked up from the top of the archive, and no leading folder is
  // stripped.
  struct {
    const char* name;
    std::vector<unsigned char> archive;
    std::string expected;
  } cases[] = {
      {"not gzip", test::to_vector("plain text, not an archive at all"), "Updater error: Unrecognized archive format"},
      {"damaged deflate data", damaged, "Updater error: gzip decompression failed"},
      {"truncated", truncated, "Updater error: truncated gzip input"},
      {"only a README", test::make_tar_gz({{.path = "README", .data = "hello"}}),
       not_installed + "it holds no program Contents/MacOS/quillore-loader"},
      {"no program", test::make_tar_gz({plist}), not_installed + "it holds no program Contents/MacOS/quillore-loader"},
      {"the old version", test::make_build_archive(test::kOldVersion),
       not_installed + "it is version 3.4.1, not the announced 3.4.2"},
      {"a folder named after the bundle", test::make_build_archive(test::kNewVersion, "Quillore Loader.app/"),
       not_installed + "it holds no program Contents/MacOS/quillore-loader"},
      {"program is a link",
       test::make_tar_gz({plist, {.path = "Contents/MacOS/quillore-loader", .kind = Kind::symlink, .data = "/bin/sh"}}),
       not_installed + "it holds no program Contents/MacOS/quillore-loader"},
      {"program not executable", test::make_tar_gz({plist, {.path = "Contents/MacOS/quillore-loader", .data = "x"}}),
       not_installed + "Contents/MacOS/quillore-loader is not executable"},
      {"no Info.plist", test::make_tar_gz({program}),
       not_installed + "Contents/Info.plist is missing or not a plain file"},
      {"Info.plist not a property list", test::make_tar_gz({program, {.path = "Contents/Info.plist", .data = "plist"}}),
       not_installed + "Contents/Info.plist is not a property list"},
      {"Info.plist names another program",
       test::make_tar_gz(
           {program, {.path = "Contents/Info.plist", .data = test::info_plist(test::kNewVersion, "other")}}),
       not_installed + "Contents/Info.plist names the program `other`, not `quillore-loader`"},
      {"Info.plist without a version",
       test::make_tar_gz({program,
                          {.path = "Contents/Info.plist",
                           .data = "<plist><dict><key>CFBundleExecutable</key><string>quillore-loader</string>"
                                   "</dict></plist>"}}),
       not_installed + "Contents/Info.plist has no CFBundleShortVersionString text"},
  };
  // The cases share one bundle, so each must leave it as it was or the cases after it fail too.
  for (const auto& c : cases) {
    EXPECT_EQ(test::text_of(install(c.archive)), c.expected) << c.name;
    EXPECT_EQ(tree(m_bundle), m_old_tree) << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name;
  }
}

// Folders the loader may run from that are not its bundle: nothing is installed and nothing in or
// beside them changes (the portable folder unpacked without its top folder, for one).
TEST_F(InstallTest, FolderThatIsNotTheRunningBundleIsNeverReplaced) {
  // A complete bundle with the right contents, so that its name is the only thing wrong with it.
  const auto apps = m_tmp / "Apps";
  test::make_bundle(apps, test::kOldVersion);
  test::write_file(m_tmp / "other-game/save.dat", "a player's file");
  const auto other_app = m_tmp / "Other.app";
  test::write_file(other_app / "Contents/Info.plist", test::info_plist(test::kOldVersion, "other-program"));
  test::write_file(other_app / "Contents/MacOS/quillore-loader", "build");
  const auto no_plist = m_tmp / "NoPlist.app";
  test::write_file(no_plist / "Contents/MacOS/quillore-loader", "build");
  // This folder has no Contents at all, yet the expected reason is its name: the name is checked
  // before anything inside is read.
  const auto bin = m_tmp / "bin";
  test::write_file(bin / "quillore-loader", "build");
  const auto program = [](const fs::path& bundle) { return bundle / "Contents/MacOS/quillore-loader"; };
  // The last case turns it round: the bundle is the genuine one, but the running program lies
  // elsewhere. Being well formed is not enough; the program must run from that bundle's
  // Contents/MacOS.
  struct {
    fs::path bundle;
    fs::path executable;
    std::string reason;
  } cases[] = {
      {apps, program(apps), "its name does not end in .app"},
      {bin, bin / "quillore-loader", "its name does not end in .app"},
      {other_app, program(other_app),
       "Contents/Info.plist names the program `other-program`, not the running `quillore-loader`"},
      {no_plist, program(no_plist), "Contents/Info.plist is missing or not a plain file"},
      {m_bundle, m_tmp / "elsewhere/quillore-loader",
       "the running program " + (m_tmp / "elsewhere/quillore-loader").string() +
           " is not in its Contents/MacOS folder"},
  };
  // Taken once all candidate folders exist and over the whole temporary folder, so a change in any
  // candidate or beside it shows up.
  const auto before = tree(m_tmp.path());
  for (const auto& c : cases) {
    // The archive and the announced version agree, which leaves the target as the only possible
    // cause of the refusal.
    const InstallTarget target{.bundle = c.bundle, .executable = c.executable, .version = test::kNewVersion};
    EXPECT_EQ(test::text_of(install_archive(test::make_build_archive(test::kNewVersion), target, m_operations)),
              "Updater error: " + c.bundle.string() + " is not the loader's application bundle: " + c.reason);
    // The check on its own must give the same words as the installation, so a caller that asks
    // beforehand hears the same reason.
    EXPECT_EQ(test::text_of(check_install_target(c.bundle, c.executable)),
              "Updater error: " + c.bundle.string() + " is not the loader's application bundle: " + c.reason);
    EXPECT_EQ(tree(m_tmp.path()), before) << c.bundle;
  }
}

TEST_F(InstallTest, StaleWorkingFoldersOfAKilledRunAreRemoved) {
  const auto parent = m_bundle.parent_path();
  // A working folder is told by its prefix followed by exactly six characters. `AbC123` and
  // `XyZ789` fit and go; `-notes.txt` has ten and stays, although it begins with the same prefix.
  test::write_file(parent / (std::string(kUnpackPrefix) + "AbC123/Contents/half"), "x");
  test::write_file(parent / (std::string(kBackupPrefix) + "XyZ789/Contents/old"), "x");
  test::write_file(parent / (std::string(kUnpackPrefix) + "-notes.txt"), "not ours: other length");
  test::write_file(parent / "neighbour.txt", "keep");
  ASSERT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))), "");
  EXPECT_EQ(tree(m_bundle), kNewTree);
  EXPECT_EQ(leftovers(), (std::vector<std::string>{".quillore_updated_app-notes.txt", "neighbour.txt"}));
}

TEST_F(InstallTest, AnInstallationUnderWayBesideTheBundleIsNotDisturbed) {
  const auto parent = m_bundle.parent_path();
  // An flock lock belongs to the open file description, so this handle conflicts with the one the
  // installation opens itself, even within one process. `held` must live until the end of the
  // test, because closing it gives up the lock.
  support::UniqueFd held(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);
  // Six characters after the prefix make this look just like the stale folder of a killed run.
  // Only the lock tells the two apart, so the lock has to be taken before any clean-up.
  const auto other = parent / (std::string(kUnpackPrefix) + "Other1");
  fs::create_directories(other);
  // The installation must report the held lock at once; waiting for it would hang here, since the
  // same thread holds it.
  EXPECT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))),
            "Updater error: another installation is under way in " + parent.string());
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_TRUE(fs::exists(other)) << "its working folder was removed";
}

TEST_F(InstallTest, FailureOfTheSecondMovePutsTheRunningBundleBack) {
  // Call 1 has moved the old bundle to the backup, call 2 fails to move the new tree in, and call
  // 3 is the real rename that restores the old bundle. The message names only the failure of call
  // 2, because the restoring worked.
  m_operations.rename = failing_rename({2}, ENOSPC);
  EXPECT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))),
            "Updater error: No space left on device (os error 28)");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(InstallTest, BackupIsKeptWhenTheBundleCannotBePutBack) {
  // Failing call 3 as well blocks the way back, so the backup holds the only copy of the old build
  // and must survive the clean-up.
  m_operations.rename = failing_rename({2, 3}, EIO);
  const auto result = install(test::make_build_archive(test::kNewVersion));
  // Looked up after the installation, since the folder does not exist before it.
  const auto backup = work_folder(kBackupPrefix);
  // The same error appears twice because both calls were given EIO: first the failed move, then
  // the failed return. The path is there so that the user can find the build.
  EXPECT_EQ(test::text_of(result),
            ("Updater error: Input/output error (os error 5); the running build could not be put "
             "back (Input/output error (os error 5)) and is in " +
             backup.string()));
  EXPECT_FALSE(fs::exists(m_bundle));
  EXPECT_EQ(tree(backup), m_old_tree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{kBackupPrefix});
}

TEST_F(InstallTest, BundleThatCannotBeMovedAwayStaysAndUnpackedTreeGoes) {
  // Nothing has been moved when call 1 fails, so there is nothing to restore and only the unpacked
  // tree has to go. EBUSY is not a matter of permission, so it is reported directly and does not
  // lead to the administrator move.
  m_operations.rename = failing_rename({1}, EBUSY);
  EXPECT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))),
            "Updater error: Device or resource busy (os error 16)");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(InstallTest, AdministratorMoveHandlesQuotesAndShellSyntaxInThePath) {
  // Holds a single quote, double quotes, both forms of command substitution and a backslash; the
  // bundle's own name adds another single quote. Paths pasted into a shell command without full
  // quoting would break or run `touch`.
  const auto folder = m_tmp / "it's \"odd\" $(touch pwned) `touch pwned` \\ folder";
  m_bundle = folder / "Quillore Loader's.app";
  test::make_bundle(m_bundle, test::kOldVersion);
  // Lack of permission on the first rename is what makes the installation turn to the
  // administrator move.
  m_operations.rename = failing_rename({1}, EACCES);
  m_operations.admin_move = test::move_with_sh;
  ASSERT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))), "");
  EXPECT_EQ(tree(m_bundle), kNewTree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // A relative path: a substitution that ran would leave the file in the working directory that
  // the shell inherits from the test.
  EXPECT_FALSE(fs::exists("pwned"));
}

// A folder nobody may write to: immutable for root (who ignores modes), mode 0555 otherwise.
class ReadOnlyFolder {
 public:
  // `folder` is moved from here, so the body has to use m_folder.
  explicit ReadOnlyFolder(fs::path folder) : m_folder(std::move(folder)) {
    if (geteuid() == 0) {
      // The comparison is false both when chattr exits with another status and when it could not
      // be run, so either way the folder counts as not made.
      m_immutable = run_program({"chattr", "+i", m_folder.string()}) == Result<int>(0);
      m_made = m_immutable;
    } else {
      fs::permissions(m_folder, fs::perms(0555));
      m_made = true;
    }
  }
  // Undoes the change before the fixture removes the temporary folder, which could not be emptied
  // otherwise. m_immutable is tested first because m_made is set in both cases; if nothing was
  // changed, nothing is undone.
  ~ReadOnlyFolder() {
    if (m_immutable)
      (void)run_program({"chattr", "-i", m_folder.string()});
    else if (m_made)
      fs::permissions(m_folder, fs::perms(0755));
  }
  // Has to be checked first: when false, the folder is still writable and a test would fail for
  // the wrong reason.
  bool made() const { return m_made; }
  // What writing there fails with.
  std::string error() const {
    // The kernel reports the two kinds differently: EPERM for the immutable flag, EACCES for
    // missing write permission.
    return m_immutable ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";
  }

 private:
  fs::path m_folder;
  // Set only for root; it selects both the way to undo the change and the error text.
  bool m_immutable = false;
  bool m_made = false;
};

TEST_F(InstallTest, ParentFolderThatCannotBeWrittenIsRefused) {
  const auto parent = m_bundle.parent_path();
  ReadOnlyFolder read_only(parent);
  if (!read_only.made()) GTEST_SKIP() << "running as root and chattr +i failed here: no folder root cannot write to";
  const auto expected = "Updater error: the folder " + parent.string() + " cannot be written to (" + read_only.error() +
                        "), so the update cannot be installed";
  // The refusal comes before any unpacking, so the check alone and the full installation give the
  // same text.
  EXPECT_EQ(test::text_of(check_install_target(m_bundle, target().executable)), expected);
  EXPECT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))), expected);
  EXPECT_EQ(tree(m_bundle), m_old_tree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A bundle that cannot be moved although its folder can be written to takes the administrator move.
TEST_F(InstallTest, BundleThatCannotBeRenamedTakesTheAdministratorMove) {
  // These messages stand in backticks and lack the `Updater error: ` start of the other failures.
  // The first case uses the real administrator move, which is not supported on this platform.
  struct {
    const char* name;
    std::function<AdminMoveResult(const AdminMovePaths&)> admin_move;
    std::string expected;
  } cases[] = {
      {"no administrator move here", run_admin_move, "`Operation not supported (os error 95)`"},
      {"refused", test::move_with_sh, "`Failed to move the new app into place`"},  // without real rights it fails too
  };
  for (const auto& c : cases) {
    // Only the bundle itself is made unwritable. Its parent stays writable, so the check of the
    // folder passes and the failure comes at the move. The object ends with each round, which
    // restores the bundle for the next.
    ReadOnlyFolder read_only(m_bundle);
    if (!read_only.made()) GTEST_SKIP() << "running as root and chattr +i failed here: no folder root cannot move";
    m_operations.admin_move = c.admin_move;
    EXPECT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))), c.expected) << c.name;
    EXPECT_EQ(tree(m_bundle), m_old_tree) << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.name << ": the unpack folder is removed";
  }
}

// Where the system's temporary folder is another file system (a tmpfs /tmp), or the bundle is on
// one, every rename still stays on the bundle's file system.
TEST_F(InstallTest, BundleOnItsOwnFileSystemIsInstalled) {
  const auto volume = m_tmp / "volume";
  fs::create_directories(volume);
  // The mount is tried only as root, thanks to the short circuit; a mount that root is refused
  // also leads to the skip.
  if (geteuid() != 0 || mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "needs root to mount a tmpfs";
  // Created only once the mount has succeeded, and run before the fixture removes the folder.
  // MNT_DETACH lets the unmount go through even if something in it is still open.
  support::ScopeGuard unmount([&] { umount2(volume.c_str(), MNT_DETACH); });
  // A rename between file systems fails with EXDEV, so success here shows that the unpacked tree
  // and the backup are kept on the bundle's volume and not in the system's temporary folder.
  m_bundle = volume / "Quillore Loader.app";
  test::make_bundle(m_bundle, test::kOldVersion);
  ASSERT_EQ(test::text_of(install(test::make_build_archive(test::kNewVersion))), "");
  EXPECT_EQ(tree(m_bundle), kNewTree);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ql::updater
