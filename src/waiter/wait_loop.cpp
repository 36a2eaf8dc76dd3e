/*
 * Reads the handover arguments, closes inherited descriptors and turns the launcher's end into an
 * exit code. The handover is filled in only once every argument has passed, with lock_fd at -1
 * when none was given, which close_other_descriptors takes as nothing to keep. The launcher must
 * be a child of this process, or waitpid cannot report it.
 */
#include "waiter/wait_loop.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/exit_codes.hpp"

namespace ql::waiter {

namespace {

// A whole decimal number in [min, INT_MAX], or -1.
long read_number(const char* text, long min) {
  // strtol would skip blanks and accept a sign, so the first character has to be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // The INT_MAX bound keeps the caller's casts to pid_t and int lossless.
  if (errno != 0 || *end != '\0' || value < min || value > INT_MAX) return -1;
  return value;
}

}  // namespace

bool parse_handover(int argc, const char* const* argv, Handover& handover) {
  if (argc != 3 && argc != 5) return false;
  if (std::strcmp(argv[1], "--wait-launcher") != 0) return false;
  const long pid = read_number(argv[2], 1);
  if (pid < 0) return false;
  long lock_fd = -1;
  if (argc == 5) {
    if (std::strcmp(argv[3], "--lock-fd") != 0) return false;
    lock_fd = read_number(argv[4], STDERR_FILENO + 1);
    if (lock_fd < 0) return false;
  }
  handover.launcher = static_cast<pid_t>(pid);
  handover.lock_fd = static_cast<int>(lock_fd);
  return true;
}

void close_other_descriptors(int keep) {
  constexpr unsigned first = STDERR_FILENO + 1;
  if (keep < static_cast<int>(first)) {
    close_range(first, ~0U, 0);
    return;
  }
  // Keeping 7 closes 3 to 6, then 8 upwards. Keeping 3 leaves no lower range, and close_range
  // refuses one whose end precedes its start.
  if (static_cast<unsigned>(keep) > first) close_range(first, static_cast<unsigned>(keep) - 1, 0);
  close_range(static_cast<unsigned>(keep) + 1, ~0U, 0);
}

int wait_for_launcher(pid_t launcher) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "quillore-loader: cannot wait for the launcher (pid %d): %s (os error %d)\n",
                   static_cast<int>(launcher), std::strerror(errno), errno);
      return support::exit_code::kStepFailed;
    }
    if (ended != launcher) continue;  // a helper of the old image, or one it orphaned here
    // Any normal exit counts as done, whatever code the launcher returned.
    if (WIFEXITED(status)) return support::exit_code::kDone;
    // Without WUNTRACED or WCONTINUED, a child that did not exit was ended by a signal.
    std::fprintf(stderr, "quillore-loader: the launcher was ended by signal %d\n", WTERMSIG(status));
    return support::exit_code::kStepFailed;
  }
}

}  // namespace ql::waiter
