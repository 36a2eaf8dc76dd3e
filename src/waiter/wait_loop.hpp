#pragma once
// What is left of the loader while the game runs: a wait for the launcher it started, ending the
// way its page would have ended it, with nothing of the page, the toolkit or the network in the
// process. Plain libc, so the process that waits maps next to nothing.
#include <sys/types.h>

namespace ql::waiter {

// What the loader hands over: its launcher child and the descriptor of its install lock.
struct Handover {
  pid_t launcher = -1;
  int lock_fd = -1;  // -1: the loader ran without the lock
};

// Reads "--wait-launcher PID [--lock-fd FD]" (a PID above 0, an FD above 2); false for
// anything else.
bool parse_handover(int argc, const char* const* argv, Handover& handover);

// Closes every descriptor above the standard streams except `keep` (-1: none), so nothing the
// loader forgot to mark close-on-exec stays open for the whole game.
void close_other_descriptors(int keep);

// Waits until child `launcher` ends, reaping every other child that ends meanwhile (the web
// engine's helpers the old image left) and resuming a wait that a signal interrupted. The exit
// code the loader ends with: kDone once the launcher ended with an exit code of its own,
// kStepFailed, after one standard-error line, when a signal ended it or it cannot be waited for.
int wait_for_launcher(pid_t launcher);

}  // namespace ql::waiter
