#include "support/install_lock.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "support/handles.hpp"
#include "support/os_error.hpp"

namespace ql::support {

namespace {

// A note is one short line; anything longer in the file is not ours.
constexpr std::size_t kMaxNoteBytes = 256;

std::string failure(const std::filesystem::path& path, int code) {
  return "install lock " + path.string() + ": " + os_error_text(code);
}

// 0, or the errno value of a flock that was refused (EWOULDBLOCK: another holder).
int lock_now(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// The whole file, for the record lock that only the taking process holds.
struct ::flock whole_file(short type) {
  struct ::flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  return range;
}

enum class Found { taken, held, unusable };

struct Probe {
  Found found = Found::unusable;
  UniqueFd fd;
};

// The lock file, opened never through a link and never waiting on a FIFO. On a read-only install
// an existing lock file still locks, opened read-only: it carries no note then.
UniqueFd open_lock_file(const std::filesystem::path& path) {
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  if (!fd && (errno == EROFS || errno == EACCES)) fd.reset(::open(path.c_str(), O_RDONLY | kFlags));
  return fd;
}

// Opens the lock file and takes its flock.
Probe probe(const std::filesystem::path& path) {
  UniqueFd fd = open_lock_file(path);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const int refused = lock_now(fd.get());
  if (refused == EWOULDBLOCK) return {.found = Found::held, .fd = UniqueFd()};
  // A second name of another file is never written through, even when it is free.
  if (refused != 0 || info.st_nlink != 1) return {};
  return {.found = Found::taken, .fd = std::move(fd)};
}

// A fresh lock file in the same folder, locked before it takes the old entry's place.
Result<UniqueFd> replace(const std::filesystem::path& path) {
  std::string temporary = path.string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return fail(failure(path, errno));
  if (const int refused = lock_now(fd.get()); refused != 0) {
    ::unlink(temporary.c_str());
    return fail(failure(path, refused));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return fail(failure(path, error));
  }
  return fd;
}

// Two starts that both find an unusable entry must not both replace it (the second would replace
// the first one's fresh, locked file): they look again and replace one after the other, under a
// flock on the install root itself. Its holder only looks and renames, so the wait is bounded.
struct ReplacementTurn {
  UniqueFd folder;
  bool held = false;  // false: the wait ran out or the root cannot be opened; replace anyway
};

ReplacementTurn serialise_replacement(const std::filesystem::path& root) {
  ReplacementTurn turn{.folder = UniqueFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  for (int tries = 0; turn.folder && tries < 200; ++tries) {
    const int refused = lock_now(turn.folder.get());
    turn.held = refused == 0;
    if (refused != EWOULDBLOCK) break;
    ::usleep(5000);
  }
  return turn;
}

// A start killed between creating its fresh file and the rename left that file behind. Starts
// create them only while they hold the root's flock (or once a wait for it ran out), so what its
// holder finds is such a leftover.
void remove_leftover_temporaries(int folder) {
  const std::string prefix = std::string(InstallLock::kFileName) + ".";
  DIR* entries = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    // mkostemp's six characters; unlinkat removes a link itself, never what it points to.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
      (void)::unlinkat(::dirfd(entries), entry->d_name, 0);
  }
  ::closedir(entries);
}

}  // namespace

Result<std::optional<InstallLock>> InstallLock::take(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return fail(failure(root, error.value()));
  const std::filesystem::path path = root / kFileName;
  Probe found = probe(path);
  if (found.found == Found::unusable) {
    const ReplacementTurn turn = serialise_replacement(root);
    if (turn.held) remove_leftover_temporaries(turn.folder.get());
    found = probe(path);
    if (found.found == Found::unusable) {
      auto fresh = TRY(replace(path));
      found = {.found = Found::taken, .fd = std::move(fresh)};
    }
  }
  if (found.found == Found::held) return std::optional<InstallLock>();
  InstallLock lock(found.fd.release(), root);
  // Without the record lock a second start raises no window, nothing worse.
  struct ::flock range = whole_file(F_WRLCK);
  (void)::fcntl(lock.m_fd, F_SETLK, &range);
  // A note left by a loader that ended without emptying it names a window that is gone.
  lock.clear_note();
  return std::optional<InstallLock>(std::move(lock));
}

LockNote InstallLock::read_note(const std::filesystem::path& root) {
  const std::filesystem::path path = root / kFileName;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  char buffer[kMaxNoteBytes + 1];
  const ssize_t got = ::pread(fd.get(), buffer, sizeof buffer, 0);
  const std::string_view text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  // Only a whole line: a longer text is not a note, a line being written is not one yet.
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return {};
  LockNote note{.text = std::string(text.substr(0, end))};
  struct ::flock holder = whole_file(F_WRLCK);
  if (::fcntl(fd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) note.holder = holder.l_pid;
  return note;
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
  // A lock file of a read-only install is held read-only and carries no note.
  if ((::fcntl(m_fd, F_GETFL) & O_ACCMODE) == O_RDONLY) return {};
  const std::string line = note + "\n";
  if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
    return fail("install lock: " + last_os_error_text());
  return {};
}

void InstallLock::clear_note() const {
  // At the end of the process a failure has nowhere to go.
  if (m_fd >= 0) (void)!::ftruncate(m_fd, 0);
}

}  // namespace ql::support
