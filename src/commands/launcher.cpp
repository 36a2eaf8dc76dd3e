#include "commands/launcher.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "support/install_lock.hpp"
#include "support/os_error.hpp"
#include "support/spawn.hpp"

namespace ql::commands {

namespace {

const std::string kStartFailure = "Ошибка при запуске: ";
const std::string kWaitFailure = "Ошибка при ожидании конца: ";

Result<support::Child> start(const std::string& program, const std::vector<std::string>& arguments,
                             int inherited = -1) {
  return prefixed(kStartFailure, support::spawn_child(program, arguments, inherited));
}

Result<int> wait_for(support::Child& child) {
  const int status = TRY(prefixed(kWaitFailure, child.wait()));
  if (WIFSIGNALED(status)) return fail("Процесс завершён сигналом " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

// The started launchers. The mutex is held to start one and to reap one, never while waiting.
std::mutex g_launchers_mutex;
std::vector<pid_t> g_launchers;

// Waits for the launcher's end without reaping it, then reaps it under the mutex: a hand-over of
// the wait (with_running_launchers) always finds the launcher still its child.
Result<int> wait_for_launcher(support::Child& launcher) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(launcher.pid()), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) {
      const std::string text = kWaitFailure + support::last_os_error_text();
      std::lock_guard lock(g_launchers_mutex);
      std::erase(g_launchers, launcher.pid());
      return fail(text);
    }
  }
  std::lock_guard lock(g_launchers_mutex);
  std::erase(g_launchers, launcher.pid());
  return wait_for(launcher);
}

// Starts the launcher and counts it among the started ones in one step under the mutex.
Result<support::Child> start_launcher(const std::string& path, const std::string& java) {
  std::lock_guard lock(g_launchers_mutex);
  // The launcher holds the install lock too, as its descriptor 3: the install stays locked for
  // exactly as long as the game runs, whatever ends the loader's own process first.
  const std::optional<support::InstallLock>& install = support::process_install_lock();
  auto launcher = TRY(start(java, {"-jar", path}, install ? install->fd() : -1));
  g_launchers.push_back(launcher.pid());
  return launcher;
}

}  // namespace

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  auto child = TRY(start(program, arguments));
  return wait_for(child);
}

Result<int> executelauncher(const std::string& path, const std::string& java) {
  auto launcher = TRY(start_launcher(path, java));
  return wait_for_launcher(launcher);
}

void with_running_launchers(const std::function<void(const std::vector<pid_t>&)>& use) {
  std::lock_guard lock(g_launchers_mutex);
  use(g_launchers);
}

}  // namespace ql::commands
