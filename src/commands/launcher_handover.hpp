#pragma once
// While the game runs the loader has nothing left to do but wait for the launcher and end as its
// page would. Once the page has hidden itself, the process replaces its image with the small
// waiter (quillore-loader-wait): the same process, so the launcher stays its child and the install
// lock stays held, without the toolkit, the web engine and the network libraries in memory.
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace ql::commands {

// What decides whether the hand-over is safe right now.
struct HandoverState {
  int open_calls = 0;          // page calls not answered yet (the launcher call among them)
  bool sole_launcher = false;  // exactly one launcher call runs and the page is still there
  bool update_busy = false;    // an update task runs (it may be writing the bundle)
};

// Whether the wait can be handed over to a waiter for the one launcher in `launchers` (those
// started and not yet reaped) and, when it must stay with the full loader, why.
struct HandoverDecision {
  enum class Choice { hand_over, wait_here } choice;
  std::string reason;  // why the loader waits itself; empty with hand_over
};
HandoverDecision decide_handover(const HandoverState& state, const std::vector<pid_t>& launchers);

// The waiter programs to try, in order, for the loader at `executable`: beside it (the bundle,
// a build tree), then in ../libexec/quillore-loader/ (an installed prefix).
std::vector<std::string> waiter_candidates(const std::string& executable);

// Main thread, once the page's view is hidden: replaces the process with the waiter when
// `state()` allows it (read while no launcher can be started or reaped), keeping `lock_fd`
// (-1: none) open for it. Otherwise, and when no waiter can be started, writes one standard-error
// line and returns: the full loader goes on waiting.
void hand_over_launcher_wait(const std::string& executable, int lock_fd, const std::function<HandoverState()>& state);

}  // namespace ql::commands
