#include "support/install_lock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/test_support.hpp"

namespace ql::support {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Runs `probe` in a child process and gives back the line it wrote: the lock is seen as another
// process sees it (a process's own record lock never conflicts with itself, and closing any
// descriptor of the file would drop it).
std::string in_another_process(const std::function<std::string()>& probe) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    const std::string line = probe();
    (void)!write(out[1], line.data(), line.size());
    _exit(0);
  }
  close(out[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  waitpid(child, nullptr, 0);
  return line;
}

// "free", "held" or the failure text a second take of `root` meets.
std::string second_take(const fs::path& root) {
  return in_another_process([&] {
    auto lock = InstallLock::take(root);
    return !lock ? lock.error() : *lock ? "free" : "held";
  });
}

// The note and its holder as a second start reads them: "<text>|<pid>".
std::string note_seen(const fs::path& root) {
  return in_another_process([&] {
    const LockNote note = InstallLock::read_note(root);
    return note.text + "|" + std::to_string(note.holder);
  });
}

TEST(InstallLock, OneHolderAtATimeAndFreeAgainWhenTheHolderEnds) {
  TempDir dir;
  const fs::path root = dir / "home/Quillore";  // missing: created
  {
    auto lock = InstallLock::take(root);
    ASSERT_TRUE(lock.has_value()) << lock.error();
    ASSERT_TRUE(lock->has_value());
    EXPECT_TRUE(fs::is_regular_file(root / InstallLock::kFileName));
    EXPECT_GE(fcntl((*lock)->fd(), F_GETFD) & FD_CLOEXEC, 1) << "a child must not keep the lock by accident";
    EXPECT_EQ(second_take(root), "held");
  }
  EXPECT_EQ(second_take(root), "free");
}

TEST(InstallLock, ALockLeftByAKilledHolderNeverBlocks) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    auto lock = InstallLock::take(dir.path());
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(second_take(dir.path()), "held");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(second_take(dir.path()), "free");
  close(ready[0]);
  close(ready[1]);
}

// Whatever lies in the lock file's place, nothing is written through it and the loader either
// holds a fresh regular file or has a failure text.
TEST(InstallLock, APlantedEntryIsReplacedByAFreshFileOrRefused) {
  const struct {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& dir)> plant;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"fifo", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }, nullptr},
      {"symlink to a file", [](const fs::path& lock, const fs::path& dir) { fs::create_symlink(dir / "keep", lock); },
       nullptr},
      {"dangling symlink", [](const fs::path& lock, const fs::path& dir) { fs::create_symlink(dir / "created", lock); },
       nullptr},
      {"hard link", [](const fs::path& lock, const fs::path& dir) { fs::create_hard_link(dir / "keep", lock); },
       nullptr},
      {"stale note", [](const fs::path& lock, const fs::path&) { test::write_file(lock, "x11 1a00003\n"); }, nullptr},
      {"directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path root = dir / "Quillore", path = root / InstallLock::kFileName;
    fs::create_directories(root);
    test::write_file(dir / "keep", "the player's file\n");
    c.plant(path, dir.path());
    auto lock = InstallLock::take(root);
    if (c.error) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error(), "install lock " + path.string() + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(lock) << lock.error();
    ASSERT_TRUE(*lock);
    const fs::file_status status = fs::symlink_status(path);
    EXPECT_EQ(status.type(), fs::file_type::regular);
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(test::read_file(dir / "keep"), "the player's file\n");
    EXPECT_EQ(fs::hard_link_count(dir / "keep"), 1u);
    EXPECT_FALSE(fs::exists(dir / "created"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1) << "no temporary left";
    EXPECT_EQ(second_take(root), "held");
  }
}

// A start killed between creating its fresh lock file and the rename leaves that file: the next
// start that replaces the entry removes it, and only names of that shape.
TEST(InstallLock, LeftoversOfAKilledReplacementAreRemoved) {
  TempDir dir;
  const fs::path root = dir / "Quillore";
  fs::create_directories(root);
  test::write_file(dir / "keep", "the player's file\n");
  ASSERT_EQ(mkfifo((root / InstallLock::kFileName).c_str(), 0600), 0);
  test::write_file(root / ".loader.lock.a1B2c3", "");
  fs::create_symlink(dir / "keep", root / ".loader.lock.Zz9Yy8");
  test::write_file(root / ".loader.lock.notes", "not a leftover\n");
  auto lock = InstallLock::take(root);
  ASSERT_TRUE(lock && *lock);
  EXPECT_EQ(fs::symlink_status(root / InstallLock::kFileName).type(), fs::file_type::regular);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".loader.lock.a1B2c3")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".loader.lock.Zz9Yy8")));
  EXPECT_EQ(test::read_file(dir / "keep"), "the player's file\n");
  EXPECT_EQ(test::read_file(root / ".loader.lock.notes"), "not a leftover\n");
}

TEST(InstallLock, ASecondNameOfAHeldLockFileLeavesItHeld) {
  TempDir dir;
  auto lock = InstallLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  const fs::path path = dir / InstallLock::kFileName;
  fs::create_hard_link(path, dir / "second-name");
  EXPECT_EQ(second_take(dir.path()), "held");
  struct stat held {};
  ASSERT_EQ(fstat((*lock)->fd(), &held), 0);
  EXPECT_EQ(held.st_nlink, 2u) << "the held file must not have been replaced";
}

TEST(InstallLock, ASecondStartReadsTheNoteAndWhichProcessHoldsTheWindow) {
  TempDir dir;
  auto lock = InstallLock::take(dir.path());
  ASSERT_TRUE(lock && *lock);
  const std::string self = std::to_string(getpid());
  EXPECT_EQ(note_seen(dir.path()), "|0") << "a fresh lock has no note";
  ASSERT_TRUE((*lock)->publish("x11 1a00003 and more"));
  ASSERT_TRUE((*lock)->publish("x11 400007"));  // replaces, never appends
  EXPECT_EQ(note_seen(dir.path()), "x11 400007|" + self);
  (*lock)->clear_note();
  EXPECT_EQ(note_seen(dir.path()), "|0");

  // A launcher that inherited the lock holds the install, not the window: once the loader's own
  // process lets go, no holder is named.
  ASSERT_TRUE((*lock)->publish("x11 400007"));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t launcher = fork();
  if (launcher == 0) {
    close(ready[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);  // until the test ends
    _exit(0);
  }
  close(ready[0]);
  lock->reset();
  EXPECT_EQ(second_take(dir.path()), "held");
  EXPECT_EQ(note_seen(dir.path()), "x11 400007|0");
  close(ready[1]);
  waitpid(launcher, nullptr, 0);
  EXPECT_EQ(second_take(dir.path()), "free");
}

TEST(InstallLock, ANoteIsReadWithoutWaitingAndOnlyWhenItIsOneShortLine) {
  const struct {
    const char* name;
    std::function<void(const fs::path& lock)> plant;
  } cases[] = {
      {"fifo", [](const fs::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"too long", [](const fs::path& lock) { test::write_file(lock, std::string(1000, 'x') + "\n"); }},
      {"no line end", [](const fs::path& lock) { test::write_file(lock, "x11 4000"); }},
      {"symlink",
       [](const fs::path& lock) {
         test::write_file(lock.string() + "-target", "x11 400007\n");
         fs::create_symlink(lock.string() + "-target", lock);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.plant(dir / InstallLock::kFileName);
    EXPECT_EQ(note_seen(dir.path()), "|0");
  }
}

TEST(InstallLock, AnUnusableRootIsAFailureText) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  auto lock = InstallLock::take(dir / "file/Quillore");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), "install lock " + (dir / "file/Quillore").string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace ql::support
