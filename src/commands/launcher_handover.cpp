/*
 * Replaces the loader's process with a small waiter program once waiting for a single launcher is
 * all that is left to do. The decision and the replacement both run inside with_running_launchers,
 * under its mutex, so the pid that was checked is still an unreaped child when the waiter receives
 * it. A refusal or a failed start prints one line and returns to the caller.
 */
#include "commands/launcher_handover.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "commands/launcher.hpp"
#include "support/os_error.hpp"
#include "support/spawn.hpp"

namespace ql::commands {

namespace {

constexpr const char* kWaiterName = "quillore-loader-wait";

}  // namespace

HandoverDecision decide_handover(const HandoverState& state, const std::vector<pid_t>& launchers) {
  auto wait_here = [](std::string reason) {
    return HandoverDecision{HandoverDecision::Choice::wait_here, std::move(reason)};
  };
  if (state.update_busy) return wait_here("an update task is still running");
  // Exactly one pid here is what lets hand_over_launcher_wait read launchers.front() without a
  // check of its own.
  if (launchers.size() != 1 || !state.sole_launcher) return wait_here("not exactly one launcher runs");
  // The launcher call is the one open call a waiter can stand in for.
  if (state.open_calls != 1) return wait_here("another page call is still open");
  return {HandoverDecision::Choice::hand_over, {}};
}

std::vector<std::string> waiter_candidates(const std::string& executable) {
  const std::filesystem::path folder = std::filesystem::path(executable).parent_path();
  // For /opt/q/bin/loader the second candidate is
  // /opt/q/bin/../libexec/quillore-loader/quillore-loader-wait; the ".." stays in the string.
  return {(folder / kWaiterName).string(), (folder / ".." / "libexec" / "quillore-loader" / kWaiterName).string()};
}

void hand_over_launcher_wait(const std::string& executable, int lock_fd, const std::function<HandoverState()>& state) {
  with_running_launchers([&](const std::vector<pid_t>& launchers) {
    if (const HandoverDecision handover = decide_handover(state(), launchers);
        handover.choice == HandoverDecision::Choice::wait_here) {
      std::fprintf(stderr, "the loader waits for the launcher itself: %s\n", handover.reason.c_str());
      return;
    }
    std::vector<std::string> arguments{"--wait-launcher", std::to_string(launchers.front())};
    if (lock_fd >= 0) arguments.insert(arguments.end(), {"--lock-fd", std::to_string(lock_fd)});
    // Replacing the image discards stdio buffers still in memory, so pending output must be
    // written first.
    std::fflush(stdout);
    std::fflush(stderr);
    // Only a missing waiter sends the search on to the next place.
    const std::string missing = support::os_error_text(ENOENT);
    std::string failure = missing;
    for (const std::string& program : waiter_candidates(executable)) {
      // Control comes back only when the replacement failed, so the result is read as an error at
      // once.
      failure = support::replace_image(program, arguments, lock_fd).error();
      if (failure != missing) break;
    }
    std::fprintf(stderr, "the loader waits for the launcher itself: %s: %s\n", kWaiterName, failure.c_str());
  });
}

}  // namespace ql::commands
