#include "commands/launcher.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "support/os_error.hpp"

extern char** environ;

namespace ql::commands {

namespace {

const std::string kStartFailure = "Ошибка при запуске: ";
const std::string kWaitFailure = "Ошибка при ожидании конца: ";

class FileActions {
 public:
  FileActions() { m_status = posix_spawn_file_actions_init(&m_actions); }
  ~FileActions() {
    if (m_status == 0) posix_spawn_file_actions_destroy(&m_actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;

  // The loader holds sockets and pipes of the web view that a child must not keep alive.
  int close_inherited() {
    if (m_status != 0) return m_status;
    return posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
  }
  const posix_spawn_file_actions_t* get() const { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions{};
  int m_status = 0;
};

// posix_spawn reports a failed exec (missing file, no permission, bad format) through its
// return value, so every reason the child could not start arrives here as an error code.
Result<pid_t> start(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  FileActions actions;
  if (int rc = actions.close_inherited(); rc != 0) return fail(kStartFailure + os_error_text(rc));
  const bool is_path = program.find('/') != std::string::npos;
  auto spawn = is_path ? posix_spawn : posix_spawnp;
  pid_t pid = -1;
  if (int rc = spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ); rc != 0)
    return fail(kStartFailure + os_error_text(rc));
  return pid;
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
