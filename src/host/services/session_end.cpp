/*
 * Counts the running launcher calls and notes the loss of the page, both under one mutex, so that
 * whichever of the two ends last quits the process.
 */
#include "host/services/session_end.hpp"

#include <cstdio>

#include "support/exit_codes.hpp"

namespace ql::host::services {

support::Responder SessionEnd::watch_long_call(support::Responder respond) {
  {
    std::lock_guard lock(m_mutex);
    ++m_running;
  }
  return [this, respond = std::move(respond)](Result<Json> answer) {
    // The answer is passed on before the count drops, so a quit from launcher_ended cannot come
    // ahead of it.
    respond(std::move(answer));
    launcher_ended();
  };
}

void SessionEnd::launcher_ended() {
  std::unique_lock lock(m_mutex);
  if (--m_running > 0 || !m_page_lost) return;
  lock.unlock();
  std::fprintf(stderr, "the launcher has ended; the loader ends too, its page being gone\n");
  m_platform.quit(support::exit_code::kCannotRun);
}

bool SessionEnd::sole_launcher_with_page() {
  std::lock_guard lock(m_mutex);
  return m_running == 1 && !m_page_lost;
}

void SessionEnd::page_lost(const std::string& reason) {
  std::unique_lock lock(m_mutex);
  m_page_lost = true;
  // Read under the same lock that sets the flag: a launcher ending concurrently is either already
  // uncounted here or sees m_page_lost and quits itself.
  const bool waiting = m_running > 0;
  lock.unlock();
  std::fprintf(stderr, "the page's web process ended (%s); %s\n", reason.c_str(),
               waiting ? "the loader ends when the launcher does" : "the loader ends");
  if (!waiting) m_platform.quit(support::exit_code::kCannotRun);
}

}  // namespace ql::host::services
