#include "support/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

#include "support/os_error.hpp"

namespace ql {

namespace {

// A note is one short line; anything longer in the file is not ours.
constexpr std::size_t kMaxNoteBytes = 256;

std::string failure(const std::filesystem::path& path, int code) {
  return "install lock " + path.string() + ": " + os_error_text(code);
}

}  // namespace

Result<std::optional<InstallLock>> InstallLock::take(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(failure(root, error.value()));
  const std::filesystem::path path = root / kFileName;
  // Never follow a link planted in its place, never become a controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
  if (fd < 0) return fail(failure(path, errno));
  InstallLock lock(fd, root);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<InstallLock>();
    if (errno != EINTR) return fail(failure(path, errno));
  }
  return std::optional<InstallLock>(std::move(lock));
}

std::string InstallLock::read_note(const std::filesystem::path& root) {
  std::ifstream in(root / kFileName, std::ios::binary);
  std::string note;
  for (char c; note.size() <= kMaxNoteBytes && in.get(c) && c != '\n';) note += c;
  return note.size() > kMaxNoteBytes ? "" : note;
}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = std::exchange(other.m_fd, -1);
    m_root = std::move(other.m_root);
  }
  return *this;
}

InstallLock::~InstallLock() {
  if (m_fd >= 0) ::close(m_fd);
}

std::optional<InstallLock>& process_install_lock() {
  static std::optional<InstallLock> lock;
  return lock;
}

Status InstallLock::publish(const std::string& note) {
  const std::string line = note + "\n";
  if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
    return fail("install lock: " + last_os_error_text());
  return {};
}

}  // namespace ql
