#include "unzip/unzip_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "support/os_error.hpp"

namespace ql::unzip {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Staged entries as they will stand in the output; entries moved aside.
const std::string kNew = "new";
const std::string kOld = "old";

void remove_tree(const std::string& path) {
  std::error_code ignored;  // what cannot go now goes at the next run
  std::filesystem::remove_all(path, ignored);
}

// The names in the folder `fd` (which stays open), without "." and "..".
std::vector<std::string> names_in(int fd) {
  std::vector<std::string> names;
  support::Owned<DIR, closedir> dir(fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0)));
  if (!dir) return names;
  while (const dirent* item = readdir(dir.get())) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool exists_at(int folder, const std::string& name) {
  struct stat st {};
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Calls `each` with every name in the folder `fd` (opened for this walk alone), without "." and
// "..", reading the folder as it goes, so that a folder of any size takes no more memory; stops at
// the first failure.
Status for_each_name(int fd, const std::string& shown, const std::function<Status(const std::string&)>& each) {
  support::Owned<DIR, closedir> dir(fdopendir(fcntl(fd, F_DUPFD_CLOEXEC, 0)));
  if (!dir) return fail("cannot read \"" + shown + "\": " + support::last_os_error_text());
  for (errno = 0; const dirent* item = readdir(dir.get()); errno = 0) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    TRY(each(name));
  }
  if (errno != 0) return fail("cannot read \"" + shown + "\": " + support::last_os_error_text());
  return {};
}

// The folder `name` in `parent`, or an empty descriptor when it is no folder (a link, a file, or
// nothing); a failure text when it cannot be opened for another reason.
Result<support::UniqueFd> folder_at(int parent, const std::string& name, const std::string& shown) {
  support::UniqueFd fd(openat(parent, name.c_str(), kFolderFlags));
  if (fd || errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return fd;
  return fail("cannot read \"" + shown + "\": " + support::last_os_error_text());
}

// Puts `name` of the folder `from` into the folder `to`, leaving it in `from` as it is: a folder
// is made anew (with its mode once it is filled) and filled the same way, anything else gets a
// second link, which a kill cannot take from the first.
Status link_tree(int from, int to, const std::string& name, const std::string& shown) {
  const std::string failure = "cannot keep \"" + shown + "\": ";
  struct stat st {};
  if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(failure + support::last_os_error_text());
  if (!S_ISDIR(st.st_mode)) {
    if (linkat(from, name.c_str(), to, name.c_str(), 0) != 0) return fail(failure + support::last_os_error_text());
    return {};
  }
  if (mkdirat(to, name.c_str(), 0700) != 0) return fail(failure + support::last_os_error_text());
  support::UniqueFd source(openat(from, name.c_str(), kFolderFlags));
  support::UniqueFd target(openat(to, name.c_str(), kFolderFlags));
  if (!source || !target) return fail(failure + support::last_os_error_text());
  TRY(for_each_name(source.get(), shown, [&](const std::string& child) {
    return link_tree(source.get(), target.get(), child, shown + "/" + child);
  }));
  if (fchmod(target.get(), st.st_mode & 07777) != 0) return fail(failure + support::last_os_error_text());
  return {};
}

// Links into the staged folder `name` of `staged` what the folder `name` of `current` holds and
// the staged one does not, at every depth. Only where both are folders is anything kept: where
// the archive has a file, or the output a link, the archive's entry stands as it is.
Status merge_extras(int current, int staged, const std::string& name, const std::string& shown) {
  auto old_folder = folder_at(current, name, shown);
  if (!old_folder || !*old_folder) return old_folder ? Status{} : fail(old_folder.error());
  support::UniqueFd new_folder(openat(staged, name.c_str(), kFolderFlags));
  if (!new_folder) return {};
  return for_each_name(old_folder->get(), shown, [&](const std::string& child) {
    if (exists_at(new_folder.get(), child))
      return merge_extras(old_folder->get(), new_folder.get(), child, shown + "/" + child);
    return link_tree(old_folder->get(), new_folder.get(), child, shown + "/" + child);
  });
}

// A killed run may have moved an entry of the output aside and not yet put the new one in its
// place: the old one goes back.
void restore_aside(int staging, int output) {
  support::UniqueFd old(openat(staging, kOld.c_str(), kFolderFlags));
  if (!old) return;
  for (const auto& name : names_in(old.get())) {
    if (!exists_at(output, name)) renameat(old.get(), name.c_str(), output, name.c_str());
  }
}

// The prefix and mkdtemp's six letters or digits: the staging folders of an output named like
// "java.unzip-1" beside "java" do not match.
bool is_staging_name(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Removes the staging folders of runs that no longer hold their lock.
void clear_stale(const std::string& parent, const std::string& prefix, int output) {
  support::UniqueFd parent_fd(open(parent.c_str(), kFolderFlags));
  if (!parent_fd) return;
  for (const auto& name : names_in(parent_fd.get())) {
    if (!is_staging_name(name, prefix)) continue;
    support::UniqueFd folder(openat(parent_fd.get(), name.c_str(), kFolderFlags));
    if (!folder || flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a run still going
    restore_aside(folder.get(), output);
    remove_tree(parent + "/" + name);
  }
}

bool same_file(int folder, const std::string& path) {
  struct stat held {
  }, named{};
  return fstat(folder, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

Result<support::UniqueFd> make_subfolder(int folder, const std::string& name, mode_t mode) {
  if (mkdirat(folder, name.c_str(), mode) != 0) return fail(support::last_os_error_text());
  support::UniqueFd fd(openat(folder, name.c_str(), kFolderFlags));
  if (!fd) return fail(support::last_os_error_text());
  return fd;
}

}  // namespace

UnzipStaging::UnzipStaging(std::string output, std::string path, support::UniqueFd folder, support::UniqueFd output_fd)
    : m_output(std::move(output)),
      m_path(std::move(path)),
      m_tree(m_path + "/" + kNew),
      m_folder(std::move(folder)),
      m_output_fd(std::move(output_fd)) {}

UnzipStaging::UnzipStaging(UnzipStaging&& other) noexcept
    : m_output(std::move(other.m_output)),
      m_path(std::exchange(other.m_path, "")),
      m_tree(std::move(other.m_tree)),
      m_folder(std::move(other.m_folder)),
      m_output_fd(std::move(other.m_output_fd)),
      m_new(std::move(other.m_new)),
      m_old(std::move(other.m_old)) {}

UnzipStaging::~UnzipStaging() {
  if (!m_path.empty()) remove_tree(m_path);
}

Result<UnzipStaging> UnzipStaging::create(const std::string& output) {
  const std::size_t slash = output.rfind('/');
  const std::string parent = slash == 0 ? "/" : output.substr(0, slash);
  const std::string prefix = "." + output.substr(slash + 1) + ".unzip-";
  const std::string failure = "cannot prepare the extraction beside \"" + output + "\": ";
  support::UniqueFd output_fd(open(output.c_str(), kFolderFlags));
  if (!output_fd) return fail(failure + support::last_os_error_text());
  clear_stale(parent, prefix, output_fd.get());

  // Another run clearing stale folders may take a new one before its maker locks it: then the
  // maker tries again with another name.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = (parent == "/" ? "" : parent) + "/" + prefix + "XXXXXX";
    if (!mkdtemp(path.data())) return fail(failure + support::last_os_error_text());
    support::UniqueFd folder(open(path.c_str(), kFolderFlags));
    if (!folder) return fail(failure + support::last_os_error_text());
    if (flock(folder.get(), LOCK_EX) != 0) return fail(failure + support::last_os_error_text());
    if (!same_file(folder.get(), path)) continue;
    struct stat staged {
    }, target{};
    if (fstat(folder.get(), &staged) != 0 || fstat(output_fd.get(), &target) != 0 || staged.st_dev != target.st_dev) {
      remove_tree(path);
      return fail(failure + "it is on another file system than its parent folder");
    }
    UnzipStaging staging(output, std::move(path), std::move(folder), std::move(output_fd));
    staging.m_new = TRY(prefixed(failure, make_subfolder(staging.m_folder.get(), kNew, 0777)));
    staging.m_old = TRY(prefixed(failure, make_subfolder(staging.m_folder.get(), kOld, 0700)));
    return staging;
  }
  return fail(failure + "another extraction keeps removing it");
}

Status UnzipStaging::place(const std::string& name) const {
  const int from = m_new.get();
  const int to = m_output_fd.get();
  TRY(merge_extras(to, from, name, m_output + "/" + name));
  // One rename each way: the name never stands empty, nor holds a mix of old and new.
  if (renameat2(from, name.c_str(), to, name.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST && renameat2(from, name.c_str(), to, name.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno == EINVAL || errno == ENOSYS) return replace(name);
  return fail("cannot put \"" + m_output + "/" + name + "\" in place: " + support::last_os_error_text());
}

// For file systems that cannot exchange two names: the old entry is moved aside first, and put
// back by the next run when a kill comes between the two renames.
Status UnzipStaging::replace(const std::string& name) const {
  const std::string failure = "cannot put \"" + m_output + "/" + name + "\" in place: ";
  if (renameat(m_output_fd.get(), name.c_str(), m_old.get(), name.c_str()) != 0 && errno != ENOENT)
    return fail(failure + support::last_os_error_text());
  if (renameat(m_new.get(), name.c_str(), m_output_fd.get(), name.c_str()) == 0) return {};
  const std::string why = support::last_os_error_text();
  renameat(m_old.get(), name.c_str(), m_output_fd.get(), name.c_str());
  return fail(failure + why);
}

}  // namespace ql::unzip
