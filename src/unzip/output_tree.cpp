/*
 * Creates folders and files below a root held as an open descriptor. Both creating methods walk
 * down through open_folder, opening one name at a time relative to the folder before it. When a
 * step fails, its errno value and the path so far become the message.
 */
#include "unzip/output_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"

namespace ql::unzip {

namespace {

// O_NOFOLLOW covers only the last name of a path, which is why folders are opened name by name.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_child_folder(int parent, const std::string& name) {
  int fd;
  do fd = openat(parent, name.c_str(), kFolderFlags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Looks at the entry itself, since opening a link with O_DIRECTORY and O_NOFOLLOW may report
// ENOTDIR as well as ELOOP.
bool is_symlink(int parent, const std::string& name) {
  struct stat st {};
  return fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<OutputTree> OutputTree::open(const std::string& root, const std::string& shown) {
  support::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(support::last_os_error_text());
  return OutputTree(shown.empty() ? root : shown, std::move(fd));
}

std::string OutputTree::path_of(PathParts parts) const {
  std::string path = m_root;
  for (const auto& part : parts) {
    // A root of "/" gives "/a", not "//a".
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

// Names the component that a failed step was about; a link gets its own text because the
// system's ("Too many levels of symbolic links") would not explain the refusal.
std::string OutputTree::failure(PathParts parts, int parent_fd, int code) const {
  if (!parts.empty() && is_symlink(parent_fd, parts.back()))
    return "\"" + path_of(parts) + "\" is a symbolic link; nothing is written through it";
  return "cannot create \"" + path_of(parts) + "\": " + support::os_error_text(code);
}

Result<support::UniqueFd> OutputTree::open_folder(PathParts parts, Missing missing) const {
  // Works on a duplicate, because each step closes the folder it leaves and m_fd must stay open;
  // with no parts the duplicate is the result.
  support::UniqueFd current(fcntl(m_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) return fail("cannot open \"" + m_root + "\": " + support::last_os_error_text());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    int fd = open_child_folder(current.get(), parts[i]);
    if (fd < 0 && errno == ENOENT && missing == Missing::create) {
      // EEXIST means the name appeared after the first open, perhaps from another thread; the
      // second open still refuses a link or a file.
      if (mkdirat(current.get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
        return fail(failure(parts.first(i + 1), current.get(), errno));
      fd = open_child_folder(current.get(), parts[i]);
    }
    if (fd < 0) return fail(failure(parts.first(i + 1), current.get(), errno));
    current.reset(fd);
  }
  return current;
}

Status OutputTree::make_folders(PathParts parts) const {
  TRY(open_folder(parts, Missing::create));
  return {};
}

Result<support::UniqueFd> OutputTree::create_file(PathParts parts) const {
  // No parts would mean the root itself, and parts.back() needs at least one.
  if (parts.empty()) return fail(failure(parts, m_fd.get(), EISDIR));
  auto parent = TRY(open_folder(parts.first(parts.size() - 1), Missing::fail));
  int fd;
  do fd = openat(parent.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(failure(parts, parent.get(), errno));
  return support::UniqueFd(fd);
}

}  // namespace ql::unzip
