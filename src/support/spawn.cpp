#include "support/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "support/os_error.hpp"

extern char** environ;

namespace ql::support {

namespace {

struct StartState {
  std::vector<std::string> environment;
  sigset_t mask{};
  sigset_t ignored{};
};

std::once_flag g_recorded;
const StartState* g_recorded_state = nullptr;  // written once in main, before any other thread runs

StartState current_state() {
  StartState state;
  for (char** entry = environ; entry && *entry; ++entry) state.environment.emplace_back(*entry);
  sigemptyset(&state.ignored);
  pthread_sigmask(SIG_SETMASK, nullptr, &state.mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction action {};
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) sigaddset(&state.ignored, sig);
  }
  return state;
}

// The recorded state; a program that recorded none (a test) gives its children its current one.
StartState state() { return g_recorded_state ? *g_recorded_state : current_state(); }

// Every signal the player had not ignored is set back to its default in the child; the ones the
// player ignored stay ignored through exec.
sigset_t defaults_for_child(const StartState& start) {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && !sigismember(&start.ignored, sig)) sigaddset(&defaults, sig);
  return defaults;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    m_error = posix_spawn_file_actions_init(&m_actions);
    m_actions_ready = m_error == 0;
    if (m_error == 0) m_error = posix_spawnattr_init(&m_attributes);
    m_attributes_ready = m_error == 0;
  }
  ~SpawnSetup() {
    if (m_actions_ready) posix_spawn_file_actions_destroy(&m_actions);
    if (m_attributes_ready) posix_spawnattr_destroy(&m_attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0, or the errno value of the first step that failed.
  int prepare(const StartState& start, int inherited) {
    const sigset_t defaults = defaults_for_child(start);
    // The loader holds the web view's sockets and pipes and its install lock: no child keeps them
    // but the one it is given. A dup2 onto itself clears close-on-exec (glibc follows POSIX there).
    int first_closed = STDERR_FILENO + 1;
    if (inherited >= 0 && m_error == 0) {
      m_error = posix_spawn_file_actions_adddup2(&m_actions, inherited, kInheritedFd);
      first_closed = kInheritedFd + 1;
    }
    if (m_error == 0) m_error = posix_spawn_file_actions_addclosefrom_np(&m_actions, first_closed);
    if (m_error == 0) m_error = posix_spawnattr_setsigmask(&m_attributes, &start.mask);
    if (m_error == 0) m_error = posix_spawnattr_setsigdefault(&m_attributes, &defaults);
    if (m_error == 0) m_error = posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return m_error;
  }
  const posix_spawn_file_actions_t* actions() const { return &m_actions; }
  const posix_spawnattr_t* attributes() const { return &m_attributes; }

 private:
  posix_spawn_file_actions_t m_actions{};
  posix_spawnattr_t m_attributes{};
  bool m_actions_ready = false;
  bool m_attributes_ready = false;
  int m_error = 0;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  list.reserve(texts.size() + 1);
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The argument and environment lists of an exec: `program` and `arguments`, and the start environment.
struct ExecLists {
  ExecLists(const std::string& program, const std::vector<std::string>& arguments, const StartState& start)
      : argv_texts{program}, env_texts(start.environment) {
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    argv = pointers(argv_texts);
    envp = pointers(env_texts);
  }
  ExecLists(const ExecLists&) = delete;
  ExecLists& operator=(const ExecLists&) = delete;

  std::vector<std::string> argv_texts, env_texts;
  std::vector<char*> argv, envp;
};

// Marks close-on-exec every descriptor above the standard streams that is not yet, `keep` aside:
// the web engine's libraries leave a few without the flag. The ones marked, to undo a failed exec.
std::vector<int> mark_close_on_exec(int keep) {
  std::vector<int> marked;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return marked;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= STDERR_FILENO || fd == keep || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC) && ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC) == 0)
      marked.push_back(static_cast<int>(fd));
  }
  ::closedir(folder);
  return marked;
}

}  // namespace

void record_start_state() {
  std::call_once(g_recorded, [] { g_recorded_state = new StartState(current_state()); });
}

std::vector<std::string> start_environment() { return state().environment; }

Result<Child> spawn_child(const std::string& program, const std::vector<std::string>& arguments, int inherited) {
  const StartState start = state();
  SpawnSetup setup;
  if (int error = setup.prepare(start, inherited); error != 0) return fail(os_error_text(error));
  ExecLists lists(program, arguments, start);
  // posix_spawn reports a failed exec (missing file, no permission, bad format) through its return
  // value, so every reason the child could not start arrives here as an error code. A PATH search
  // uses the loader's PATH, which the loader never changes.
  const bool is_path = program.find('/') != std::string::npos;
  auto spawn = is_path ? posix_spawn : posix_spawnp;
  pid_t pid = -1;
  if (int error =
          spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), lists.argv.data(), lists.envp.data());
      error != 0)
    return fail(os_error_text(error));
  return Child(pid);
}

Result<int> Child::wait() {
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return status;
}

Result<int> run_child(const std::string& program, const std::vector<std::string>& arguments) {
  const int status = TRY(TRY(spawn_child(program, arguments)).wait());
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::unexpected<std::string> replace_image(const std::string& program, const std::vector<std::string>& arguments,
                                           int keep) {
  const StartState start = state();
  ExecLists lists(program, arguments, start);
  const int keep_flags = keep >= 0 ? ::fcntl(keep, F_GETFD) : 0;
  if (keep_flags < 0) return fail(last_os_error_text());
  // Only this descriptor crosses the exec.
  if (keep >= 0 && ::fcntl(keep, F_SETFD, keep_flags & ~FD_CLOEXEC) != 0) return fail(last_os_error_text());
  const std::vector<int> marked = mark_close_on_exec(keep);
  // The mask is the calling thread's and exec keeps it: the new image gets the player's.
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, &start.mask, &mask);
  ::execve(program.c_str(), lists.argv.data(), lists.envp.data());
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  if (keep >= 0) ::fcntl(keep, F_SETFD, keep_flags);
  for (int fd : marked) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
  return fail(os_error_text(error));
}

}  // namespace ql::support
