#pragma once
// Every child of the loader (java, chmod, a relaunched loader) starts with the environment and
// signal state the player started the loader with, not with the tuning the loader applies to
// itself and its web engine (engine variables, ignored SIGPIPE, blocked signals).
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace ql::support {

// Records the environment, the signal mask and the ignored signals of the process as it is now.
// Call first thing in main, before anything sets a variable or a signal disposition; later calls
// do nothing.
void record_start_state();

// The environment recorded at start ("NAME=value" entries); the current one if none was recorded.
std::vector<std::string> start_environment();

// The descriptor number a child given a descriptor of the loader's has it under.
inline constexpr int kInheritedFd = 3;

// A started child process, to be reaped once by wait(). Movable, not copyable. Dropping one that
// was not waited for leaves the child running: a relaunched loader outlives the one that started it.
class Child {
 public:
  explicit Child(pid_t pid) : m_pid(pid) {}
  Child(Child&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
  Child& operator=(Child&& other) noexcept {
    m_pid = std::exchange(other.m_pid, -1);
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return m_pid; }

  // Reaps the child, going on waiting when a signal interrupts the wait: its wait status (for
  // WIFEXITED and the like), or the failure as os_error_text words it.
  Result<int> wait();

 private:
  pid_t m_pid;
};

// Starts `program` (a path if it holds "/", else looked up in PATH) with `arguments`, no shell,
// with the recorded environment, signal mask and dispositions, the current folder and standard
// streams, and no other descriptor but `inherited` (-1: none) as kInheritedFd. The child, or the
// failure (a failed exec included) as os_error_text words it.
[[nodiscard]] Result<Child> spawn_child(const std::string& program, const std::vector<std::string>& arguments,
                                        int inherited = -1);

// Starts `program` as spawn_child does and waits for it, going on waiting when a signal interrupts
// the wait. Its exit status (128 + the signal number when a signal ended it), or the failure to
// start it or to wait for it as os_error_text words it.
Result<int> run_child(const std::string& program, const std::vector<std::string>& arguments);

// Replaces this process's image with `program` (a path) and `arguments`, with the recorded
// environment and signal mask, keeping descriptor `keep` (-1: none) open across the exec and
// marking every other one above the standard streams close-on-exec. Signals the process ignores stay
// ignored, as exec keeps them. Call on the thread that may end all others. Returns only on failure:
// its os_error_text, with the mask and `keep`'s flag as they were.
[[nodiscard]] std::unexpected<std::string> replace_image(const std::string& program,
                                                         const std::vector<std::string>& arguments, int keep);

}  // namespace ql::support
