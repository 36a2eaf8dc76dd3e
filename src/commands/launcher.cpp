#include "commands/launcher.hpp"

#include <sys/wait.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "support/spawn.hpp"

namespace ql::commands {

namespace {

const std::string kStartFailure = "Ошибка при запуске: ";
const std::string kWaitFailure = "Ошибка при ожидании конца: ";

Result<pid_t> start(const std::string& program, const std::vector<std::string>& arguments) {
  auto pid = spawn_child(program, arguments);
  if (!pid) return fail(kStartFailure + os_error_text(pid.error()));
  return *pid;
}

Result<int> wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(kWaitFailure + last_os_error_text());
  }
  if (WIFSIGNALED(status)) return fail("Процесс завершён сигналом " + std::to_string(WTERMSIG(status)));
  return WEXITSTATUS(status);
}

}  // namespace

Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments) {
  auto pid = start(program, arguments);
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<int> executelauncher(const std::string& path, const std::string& java) { return run_and_wait(java, {"-jar", path}); }

}  // namespace ql::commands
