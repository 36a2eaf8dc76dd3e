/*
 * Runs wait_for_launcher on real forked children and checks both its exit code and, through
 * waitpid, that no ended child is left unreaped. The timings only set the order of events, such as
 * a helper ending before the launcher. parse_handover needs no processes and is checked from a
 * table of argument lists.
 */
#include "waiter/wait_loop.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "support/exit_codes.hpp"

namespace ql::waiter {
namespace {

// A child that sleeps `ms`, then ends with `code`, or is killed by `signal` (when not 0).
pid_t child(int ms, int code, int signal = 0) {
  const pid_t pid = fork();
  if (pid == 0) {
    usleep(static_cast<useconds_t>(ms) * 1000);
    if (signal != 0) raise(signal);
    // _exit skips the exit handlers and output buffers copied from the test process, which could
    // otherwise print its pending output twice.
    _exit(code);
  }
  return pid;
}

// Exit code 3 still counts as done: how the launcher exits does not matter, only whether a signal
// killed it.
TEST(WaitForLauncher, EndsAsThePageWould) {
  struct Case {
    int code;
    int signal;
    int expected;
  } cases[] = {{0, 0, support::exit_code::kDone},
               {3, 0, support::exit_code::kDone},
               {0, SIGKILL, support::exit_code::kStepFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(wait_for_launcher(child(20, c.code, c.signal)), c.expected);
  }
}

TEST(WaitForLauncher, ReapsOtherChildrenAndGoesOnWaiting) {
  const pid_t helper = child(0, 1);
  const pid_t launcher = child(150, 0);
  EXPECT_EQ(wait_for_launcher(launcher), support::exit_code::kDone);
  // -1 with ECHILD means the helper was already reaped. Its pid here would mean it had been left
  // as a zombie.
  EXPECT_EQ(waitpid(helper, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(WaitForLauncher, ResumesAfterASignalInterruptsTheWait) {
  struct sigaction action {};
  action.sa_handler = [](int) {};  // no SA_RESTART: the wait fails with EINTR
  struct sigaction previous {};
  // The handler must be in place before the thread starts, as SIGUSR1 would otherwise end the
  // process.
  sigaction(SIGUSR1, &action, &previous);
  const pid_t launcher = child(300, 0);
  std::atomic<bool> done = false;
  const pthread_t waiting = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      // Aimed at the waiting thread, since a signal to the whole process could be handled by this
      // one.
      pthread_kill(waiting, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_EQ(wait_for_launcher(launcher), support::exit_code::kDone);
  done = true;
  interrupter.join();
  // Restored only after the join, so no late signal meets the old action.
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(waitpid(launcher, nullptr, WNOHANG), -1);  // reaped, not lost to the interruption
}

TEST(WaitForLauncher, NoSuchChildIsAFailedWait) {
  // The test's own process exists but is not its own child, so the wait fails at once.
  EXPECT_EQ(wait_for_launcher(getpid()), support::exit_code::kStepFailed);
}

// Zero and negative numbers would mean process groups to waitpid, 99999999999 does not fit a
// 32-bit pid, and descriptor 2 is standard error. A missing --lock-fd gives -1. The lists have no
// closing null pointer, so the parser must go by the count.
TEST(ParseHandover, TakesOnlyTheLoadersForm) {
  struct Case {
    std::vector<const char*> argv;
    bool ok;
    pid_t pid;
    int fd;
  } cases[] = {
      {{"w", "--wait-launcher", "42"}, true, 42, -1},
      {{"w", "--wait-launcher", "42", "--lock-fd", "7"}, true, 42, 7},
      {{"w"}, false, 0, 0},
      {{"w", "--wait-launcher", "0"}, false, 0, 0},
      {{"w", "--wait-launcher", "-5"}, false, 0, 0},
      {{"w", "--wait-launcher", "42x"}, false, 0, 0},
      {{"w", "--wait-launcher", "99999999999"}, false, 0, 0},
      {{"w", "--wait-launcher", "42", "--lock-fd", "2"}, false, 0, 0},
      {{"w", "--wait-launcher", "42", "--other", "7"}, false, 0, 0},
      {{"w", "--help", "42"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 2 ? c.argv[2] : "short");
    Handover handover;
    ASSERT_EQ(parse_handover(static_cast<int>(c.argv.size()), c.argv.data(), handover), c.ok);
    if (c.ok) {
      EXPECT_EQ(handover.launcher, c.pid);
      EXPECT_EQ(handover.lock_fd, c.fd);
    }
  }
}

}  // namespace
}  // namespace ql::waiter
