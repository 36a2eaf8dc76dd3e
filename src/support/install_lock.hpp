#pragma once
// One loader per install root: an exclusive flock on a lock file inside it, held for the
// process's whole life. The kernel drops the lock when the last descriptor of the open file
// closes, so a loader that was killed never leaves a lock behind; the launcher inherits that
// descriptor, so the install stays locked while the game runs even when the loader's process has
// gone. A record lock on the same file, which children do not inherit, names the loader's own
// process to a second start.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/result.hpp"

namespace ql::support {

// What a second start finds in the lock file of a root that another process holds.
struct LockNote {
  std::string text;  // the holder's published note, "" when there is none
  pid_t holder = 0;  // the process that holds the record lock (a loader, not its launcher), 0: none
};

class InstallLock {
 public:
  // The lock file's name inside the install root.
  static constexpr const char* kFileName = ".loader.lock";

  // Creates `root` if it is missing and takes the lock without waiting, with an empty note: the
  // lock, nullopt when another process holds it, or "install lock <path>: <os error>" when no lock
  // file can be used. Anything but a regular file with one link in the file's place (a link, a
  // FIFO, a second name of another file) is replaced by a fresh file first; nothing is written
  // through it.
  static Result<std::optional<InstallLock>> take(const std::filesystem::path& root);

  // The note the holder of `root`'s lock published and the holder's pid; empty for anything but a
  // regular file, a note longer than one short line, or no holder. Never blocks.
  static LockNote read_note(const std::filesystem::path& root);

  InstallLock(InstallLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_root(std::move(other.m_root)) {}
  InstallLock& operator=(InstallLock&& other) noexcept;
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;
  ~InstallLock();

  // The descriptor that holds the lock (close-on-exec): a process that must go on holding the
  // lock after this one ends inherits it once that flag is cleared.
  int fd() const { return m_fd; }
  // The install root the lock is for.
  const std::filesystem::path& root() const { return m_root; }

  // Replaces the lock file's content with `note` (one line, e.g. how to reach this loader's window).
  Status publish(const std::string& note);
  // Empties the note, as the process ends: what it named goes with it. Any thread.
  void clear_note() const;

 private:
  InstallLock(int fd, std::filesystem::path root) : m_fd(fd), m_root(std::move(root)) {}
  int m_fd = -1;
  std::filesystem::path m_root;
};

// This process's own install lock, held from start-up until the process ends: the waiter and the
// launcher inherit its descriptor, a relaunch lets go of it for the loader it starts. Taken and
// handed on from one thread at a time.
std::optional<InstallLock>& process_install_lock();

}  // namespace ql::support
