#pragma once
// One loader per install root: an exclusive flock on a lock file inside it, held for the
// process's whole life. The kernel drops the lock when the last descriptor of the open file
// closes, so a loader that was killed never leaves a lock behind.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "support/result.hpp"

namespace ql {

class InstallLock {
 public:
  // The lock file's name inside the install root.
  static constexpr const char* kFileName = ".loader.lock";

  // Creates `root` if it is missing and takes the lock without waiting: the lock, nullopt when
  // another process holds it, or "install lock <path>: <os error>" when the file cannot be used.
  static Result<std::optional<InstallLock>> take(const std::filesystem::path& root);

  // The note the holder of `root`'s lock published, or "" when there is none.
  static std::string read_note(const std::filesystem::path& root);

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

 private:
  InstallLock(int fd, std::filesystem::path root) : m_fd(fd), m_root(std::move(root)) {}
  int m_fd = -1;
  std::filesystem::path m_root;
};

// This process's own install lock, held from start-up until the process ends (empty when the
// loader runs without one): the waiter inherits its descriptor, a relaunch lets go of it for the
// loader it starts. Taken and handed on from one thread at a time.
std::optional<InstallLock>& process_install_lock();

}  // namespace ql
