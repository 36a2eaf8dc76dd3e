/*
 * Carries out the page's requests to create a folder, remove a file or rename one. fs_service
 * picks the handler by `cmd`; each handler decodes its fields, resolves its paths and makes its
 * scope checks before the one step that changes the disk. TRY leaves a handler at the first
 * failure, so a malformed request changes nothing. Success is answered with a JSON null.
 */
#include "host/services/fs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/services/message.hpp"
#include "host/services/path.hpp"
#include "support/os_error.hpp"

namespace ql::host::services {

namespace {

enum class Recursive { no, yes };

std::string scope_refusal(const std::string& path) { return "path not allowed on the configured scope: " + path; }

bool is_directory(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link to a folder counts as a folder.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "a/b/c/" → "a/b"; "" when there is no parent left to create.
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // The root is its own parent: "/a" and "/" both give "/", and make_directories ends its climb on
  // `parent == path`.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// 0 or the errno of the step that failed. Another creator winning a race counts as success.
int make_directories(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  int error = errno;
  // A folder that is already there is success, so a recursive create can be repeated; a file under
  // that name stays EEXIST.
  if (error == EEXIST) return is_directory(path) ? 0 : EEXIST;
  std::string parent = parent_of(path);
  // Only a missing parent leads upwards. For "/a/b/c" with just "/a" present, the first mkdir
  // gives ENOENT, the recursive call creates "/a/b", and the second mkdir creates "c".
  if (error != ENOENT || parent.empty() || parent == path) return error;
  if (int parent_error = make_directories(parent)) return parent_error;
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  error = errno;
  return error == EEXIST && is_directory(path) ? 0 : error;
}

Status create_directory(const std::string& path, Recursive recursive) {
  if (recursive == Recursive::yes) {
    if (int error = make_directories(path)) return fail("path: " + path + ": " + support::os_error_text(error));
    return {};
  }
  // One level only: a missing parent fails, and so does a folder that already exists, unlike the
  // recursive form.
  if (::mkdir(path.c_str(), 0777) != 0)
    return fail("path: " + path + " (non recursive): " + support::last_os_error_text());
  return {};
}

Result<Json> answer(const Status& status) {
  TRY(status);
  return Json(nullptr);
}

Result<Json> create_dir(const Json& message, const FsContext& context) {
  MessageFields fields(message, "Fs.createDir");
  auto path = TRY(fields.text("path"));
  auto options = TRY(fields.object("options"));
  auto recursive = TRY(options.flag("recursive", false));
  auto base = TRY(base_folder_field(options, "dir"));
  auto resolved = TRY(resolve_path(path, base, context.folders));
  // The check takes the resolved text, the very one mkdir gets, and not the page's argument, which
  // may be relative to the base folder.
  if (!context.scope.is_allowed(resolved)) return fail(scope_refusal(resolved));
  return answer(create_directory(resolved, recursive ? Recursive::yes : Recursive::no));
}

Result<Json> remove_file(const Json& message, const FsContext& context) {
  MessageFields fields(message, "Fs.removeFile");
  auto path = TRY(fields.text("path"));
  auto options = TRY(fields.object("options"));
  auto base = TRY(base_folder_field(options, "dir"));
  auto resolved = TRY(resolve_path(path, base, context.folders));
  if (!context.scope.is_allowed(resolved)) return fail(scope_refusal(resolved));
  // unlink, not remove: a folder must stay and fail the call.
  if (::unlink(resolved.c_str()) != 0) return fail("path: " + resolved + ": " + support::last_os_error_text());
  return Json(nullptr);
}

Result<Json> rename_file(const Json& message, const FsContext& context) {
  MessageFields fields(message, "Fs.renameFile");
  auto old_path = TRY(fields.text("oldPath"));
  auto new_path = TRY(fields.text("newPath"));
  auto options = TRY(fields.object("options"));
  auto base = TRY(base_folder_field(options, "dir"));
  // Both arguments are checked before either is resolved, so a ".." in the new path is reported
  // ahead of a missing base folder.
  if (has_parent_component(old_path) || has_parent_component(new_path)) return fail(kParentComponentRefusal);
  auto old_resolved = TRY(resolve_path(old_path, base, context.folders));
  auto new_resolved = TRY(resolve_path(new_path, base, context.folders));
  // Without a base folder the paths are the page's own, unchecked; with one, both must be inside.
  if (base != BaseFolder::none) {
    if (!context.scope.is_allowed(old_resolved)) return fail(scope_refusal(old_resolved));
    if (!context.scope.is_allowed(new_resolved)) return fail(scope_refusal(new_resolved));
  }
  // rename replaces an existing file at the new path, and fails with EXDEV when the two paths lie
  // on different file systems.
  if (std::rename(old_resolved.c_str(), new_resolved.c_str()) != 0) {
    return fail("old: " + old_resolved + ", new: " + new_resolved + ": " + support::last_os_error_text());
  }
  return Json(nullptr);
}

}  // namespace

Result<Json> fs_service(const Json& message, const FsContext& context) {
  auto cmd = TRY(operation_of(message, "Fs"));
  if (cmd == "createDir") return create_dir(message, context);
  if (cmd == "removeFile") return remove_file(message, context);
  if (cmd == "renameFile") return rename_file(message, context);
  return fail(unknown_operation("Fs", cmd));
}

}  // namespace ql::host::services
