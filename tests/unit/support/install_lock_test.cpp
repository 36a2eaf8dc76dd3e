#include "support/install_lock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ql::InstallLock;
using ql::test::TempDir;

// Whether a separate process could take the lock on `root` just now (flock locks of one process
// do not conflict across its own descriptors the way another process's do).
bool free_for_another_process(const fs::path& root) {
  const pid_t child = fork();
  if (child == 0) {
    auto lock = InstallLock::take(root);
    _exit(lock && lock->has_value() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    EXPECT_FALSE(free_for_another_process(root));
  }
  EXPECT_TRUE(free_for_another_process(root));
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
  EXPECT_FALSE(free_for_another_process(dir.path()));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_TRUE(free_for_another_process(dir.path()));
  close(ready[0]);
  close(ready[1]);
}

TEST(InstallLock, TheHoldersNoteCanBeReadByASecondStart) {
  TempDir dir;
  EXPECT_EQ(InstallLock::read_note(dir.path()), "");
  auto lock = InstallLock::take(dir.path());
  ASSERT_TRUE(lock && lock->has_value());
  ASSERT_TRUE((*lock)->publish("window 0x1a00003 and more"));
  ASSERT_TRUE((*lock)->publish("window 0x400007"));  // replaces, never appends
  EXPECT_EQ(InstallLock::read_note(dir.path()), "window 0x400007");
  ql::test::write_file(dir / InstallLock::kFileName, std::string(1000, 'x'));
  EXPECT_EQ(InstallLock::read_note(dir.path()), "");
}

TEST(InstallLock, AnUnusableRootIsAFailureText) {
  TempDir dir;
  ql::test::write_file(dir / "file", "x");
  auto lock = InstallLock::take(dir / "file/Quillore");
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error(), "install lock " + (dir / "file/Quillore").string() + ": Not a directory (os error 20)");
}

}  // namespace
