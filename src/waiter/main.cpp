// The loader's second image: the full loader replaces itself with this program once its window is
// gone and nothing is left to do but wait for the launcher (same process, so the launcher stays
// its child and the install lock stays held). Not for players to start.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "support/exit_codes.hpp"
#include "waiter/wait_loop.hpp"

int main(int argc, char** argv) {
  ql::waiter::Handover handover;
  if (!ql::waiter::parse_handover(argc, argv, handover)) {
    std::fputs("quillore-loader-wait is started by Quillore Loader only: --wait-launcher PID [--lock-fd FD]\n", stderr);
    return ql::support::exit_code::kCannotRun;
  }
  ql::waiter::close_other_descriptors(handover.lock_fd);
  // The note named the loader's window, which went with the old image: a second start finds none.
  // A read-only install's lock carries none.
  const bool has_note = handover.lock_fd >= 0 && (fcntl(handover.lock_fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
  if (has_note && ftruncate(handover.lock_fd, 0) != 0) std::perror("quillore-loader: install lock note");
  return ql::waiter::wait_for_launcher(handover.launcher);
}
