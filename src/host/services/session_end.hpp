#pragma once
// Keeps the loader from outliving its page. Once the page's web process has ended nothing can
// ask for the exit any more, so the loader ends itself: at once when no launcher runs, otherwise
// when the last running launcher ends (the player's game is never cut short). The launcher calls
// are the command table's long-running ones.
#include <mutex>
#include <string>

#include "host/platform/platform.hpp"
#include "support/command_dispatcher.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

class SessionEnd final : public support::LongCallWatcher {
 public:
  explicit SessionEnd(platform::Platform& platform) : m_platform(platform) {}

  // Counts the launcher call answered by `respond` as running until its answer: the responder
  // to use instead. Any thread.
  support::Responder watch_long_call(support::Responder respond) override;

  // Whether exactly one launcher call runs and the page is still there: the state in which the
  // wait for that launcher may be handed to the waiter. Any thread.
  bool sole_launcher_with_page();

  // The page's web process ended: writes `reason` to the standard error stream and ends the
  // process with exit code 1 now, or when the last running launcher ends. Any thread.
  void page_lost(const std::string& reason);

 private:
  void launcher_ended();

  platform::Platform& m_platform;
  std::mutex m_mutex;
  int m_running = 0;
  bool m_page_lost = false;
};

}  // namespace ql::host::services
