/*
 * Starts real child processes and checks what they inherit and what the caller gets back. The
 * children write their environment, signal state or open descriptors to a file in a temporary
 * folder, which the test reads after waiting for them. The later tests cover start errors, exit
 * statuses, an interrupted wait and a failed exec in the current process. Several tests change
 * signals or descriptors of the test process itself, so the order of setup and restoring matters.
 */
#include "support/spawn.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

extern char** environ;

namespace ql::support {
namespace {

using test::read_file;
using test::TempDir;

// The hexadecimal signal set of one "SigBlk:"/"SigIgn:" line of /proc/<pid>/status.
unsigned long long signal_line(const std::string& status, const std::string& name) {
  // Asking for the name plus a colon at position 0 keeps a longer field name from matching. A
  // missing line fails the test and yields 0, which the checks for a clear bit would otherwise
  // accept.
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  ADD_FAILURE() << "no " << name << " line in:\n" << status;
  return 0;
}

// The kernel's mask counts from bit 0 while signals count from 1, so SIGHUP (1) is bit 0.
constexpr unsigned long long bit(int sig) { return 1ULL << (sig - 1); }

// Each test runs in a process of its own, so the state changed here goes nowhere else.
TEST(SpawnChild, GivesChildrenTheEnvironmentAndSignalStateRecordedAtStart) {
  TempDir dir;
  setenv("QL_START_VALUE", "as started", 1);
  unsetenv("QL_LATE_VALUE");
  signal(SIGHUP, SIG_IGN);  // ignored by whoever started us: stays ignored for the children
  // Changes made before this call must reach the children, and changes made after it must not, so
  // the call has to stand between the two groups of setup.
  record_start_state();

  // What the loader does to itself afterwards.
  setenv("QL_START_VALUE", "tuned", 1);
  setenv("QL_LATE_VALUE", "1", 1);
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  const std::string record = (dir / "seen").string();
  // Signal masks and ignored signals survive exec, so the status that grep reads about itself
  // shows what the shell was started with.
  auto child =
      spawn_child("sh", {"-c", "printf '%s|%s\\n' \"$QL_START_VALUE\" \"${QL_LATE_VALUE-unset}\" > '" + record +
                                   "'; exec grep -E '^Sig(Blk|Ign):' /proc/self/status >> '" + record + "'"});
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_EQ(child->wait(), 0);
  const std::string seen = read_file(dir / "seen");
  EXPECT_EQ(seen.substr(0, seen.find('\n')), "as started|unset");
  EXPECT_EQ(signal_line(seen, "SigBlk") & bit(SIGUSR2), 0u) << seen;
  EXPECT_EQ(signal_line(seen, "SigIgn") & bit(SIGPIPE), 0u) << seen;
  EXPECT_EQ(signal_line(seen, "SigIgn") & bit(SIGHUP), bit(SIGHUP)) << seen;
  // QL_START_VALUE was overwritten in place, so QL_LATE_VALUE is the one entry by which the
  // current environment is longer than the recorded one.
  EXPECT_EQ(start_environment().size(), [] {
    std::size_t count = 0;
    for (char** entry = environ; *entry; ++entry) ++count;
    return count - 1;  // QL_LATE_VALUE came later
  }());
}

TEST(SpawnChild, KeepsNoDescriptorButTheOneItIsGivenAsDescriptor3) {
  TempDir dir;
  test::write_file(dir / "given", "");
  test::write_file(dir / "other", "");
  const int given = open((dir / "given").c_str(), O_RDONLY | O_CLOEXEC);
  const int other = open((dir / "other").c_str(), O_RDONLY);  // not close-on-exec: still not inherited
  ASSERT_GE(given, 0);
  ASSERT_GE(other, 0);
  // The given descriptor may itself be 3 (close-on-exec, as the install lock is): whatever this
  // process has there is put aside for the test.
  const int saved = given != 3 && fcntl(3, F_GETFD) >= 0 ? fcntl(3, F_DUPFD_CLOEXEC, 10) : -1;
  // dup3 fails with EINVAL when both numbers are equal, so it is skipped if open already returned
  // 3.
  if (given != 3) {
    ASSERT_EQ(dup3(given, 3, O_CLOEXEC), 3);
  }
  // -1 passes nothing on. The last case hands over descriptor 3 itself, where source and target
  // are the same number and a plain duplication would not clear close-on-exec.
  const struct {
    int inherited;
    std::string expected;
  } cases[] = {{-1, ""}, {given, "3 " + (dir / "given").string() + "\n"}, {3, "3 " + (dir / "given").string() + "\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inherited);
    const std::string record = (dir / "seen").string();
    // The shell's own pipes and folder reads aside: the files of this test that the child has open.
    auto child =
        spawn_child("sh",
                    {"-c", "for fd in /proc/$$/fd/*; do [ ${fd##*/} -gt 2 ] && l=$(readlink $fd) && case $l in '" +
                               dir.path().string() + "'/*) echo \"${fd##*/} $l\";; esac; done > '" + record +
                               ".part'; mv '" + record + ".part' '" + record + "'"},
                    c.inherited);
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_EQ(child->wait(), 0);
    EXPECT_EQ(read_file(dir / "seen"), c.expected);
  }
  close(given);
  close(other);
  // Puts back what was at 3 before, or closes the copy made here if 3 was free.
  if (saved >= 0) {
    dup3(saved, 3, O_CLOEXEC);
    close(saved);
  } else if (given != 3) {
    close(3);
  }
}

// A path and a bare name looked up in PATH give the same error when nothing is found. A folder
// exists but cannot be executed, hence the permission error.
TEST(SpawnChild, AnswersWhyAProgramCannotStart) {
  TempDir dir;
  EXPECT_EQ(spawn_child((dir / "absent").string(), {}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(spawn_child("ql-no-such-program-anywhere", {}).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(spawn_child(dir.path().string(), {}).error(), "Permission denied (os error 13)");
}

TEST(RunChild, AnswersTheExitStatusOrTheSignal) {
  EXPECT_EQ(run_child("/bin/sh", {"-c", "exit 3"}), 3);
  // Death by a signal is reported the way shells do it: SIGKILL is 9, so the result is 137.
  EXPECT_EQ(run_child("sh", {"-c", "kill -9 $$"}), 128 + SIGKILL);
  EXPECT_EQ(run_child("ql-no-such-program-anywhere", {}).error(), "No such file or directory (os error 2)");
}

// It has to be a real handler: a signal set to SIG_IGN would not interrupt the wait at all.
void ignore_signal(int) {}

TEST(RunChild, GoesOnWaitingWhenASignalInterruptsTheWait) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: waitpid returns EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  sigaction(SIGALRM, &action, &before);
  // The alarm goes off after one second while the child sleeps for two, so the signal arrives in
  // the middle of the wait. Getting 4 shows that the wait was taken up again.
  alarm(1);
  EXPECT_EQ(run_child("sh", {"-c", "sleep 2; exit 4"}), 4);
  sigaction(SIGALRM, &before, nullptr);
}

TEST(ReplaceImage, AFailedExecAnswersWhyAndLeavesTheDescriptorsAsTheyWere) {
  TempDir dir;
  test::write_file(dir / "kept", "");
  test::write_file(dir / "other", "");
  const int keep = open((dir / "kept").c_str(), O_RDONLY | O_CLOEXEC);
  const int other = open((dir / "other").c_str(), O_RDONLY);
  ASSERT_GE(keep, 0);
  ASSERT_GE(other, 0);
  // `keep` starts with close-on-exec set and `other` without it. Both flags must read the same
  // afterwards, because the process lives on after a failed exec.
  EXPECT_EQ(replace_image((dir / "absent").string(), {}, keep).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(fcntl(keep, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(other, F_GETFD) & FD_CLOEXEC, 0);
  // The program exists, so the bad descriptor has to stop the call before the exec; otherwise the
  // shell would replace the test process.
  EXPECT_EQ(replace_image("/bin/sh", {}, 1000).error(), "Bad file descriptor (os error 9)");
  close(keep);
  close(other);
}

}  // namespace
}  // namespace ql::support
