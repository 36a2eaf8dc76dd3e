#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/handles.hpp"
#include "support/os_error.hpp"
#include "updater/archive_unpack.hpp"
#include "updater/bundle_info.hpp"
#include "updater/minisign.hpp"
#include "updater/user_agent_and_error_prefix.hpp"

namespace ql::updater {

namespace fs = std::filesystem;

namespace {

constexpr char kAdminMoveFailed[] = "Failed to move the new app into place";

std::string host_error(const std::string& message) { return kHostErrorPrefix + message; }
std::string io_error(const std::string& message) { return "`" + message + "`"; }

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

Result<fs::path> make_work_dir(const fs::path& parent, const char* prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return fail(io_error(support::last_os_error_text()));
  return fs::path(pattern);
}

// The bundle's parent folder, held for the whole installation: a second loader installing beside
// the same bundle waits for nothing and fails instead of mixing its folders with ours.
Result<support::UniqueFd> lock_folder(const fs::path& folder) {
  support::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(io_error(support::last_os_error_text()));
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(host_error("another installation is under way in " + folder.string()));
    return fail(io_error(support::last_os_error_text()));
  }
  return fd;
}

// Working folders of an installation that was killed; only ever called under the folder's lock.
void remove_stale_work_dirs(const fs::path& parent) {
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    for (const char* prefix : {kUnpackPrefix, kBackupPrefix}) {
      if (name.size() == std::strlen(prefix) + 6 && name.starts_with(prefix)) remove_tree(it->path());
    }
  }
}

// mkdtemp makes the folder private (0700); as the new bundle it keeps the running bundle's mode
// instead, unless the archive records one for its root.
void take_bundle_mode(const fs::path& bundle, const fs::path& unpacked) {
  struct stat info;
  if (stat(bundle.c_str(), &info) == 0) chmod(unpacked.c_str(), (info.st_mode & 07777) | S_IRWXU);
}

struct Swap {
  fs::path bundle, unpacked, backup;
  bool keep_backup = false;  // set when the running build is still inside the backup folder
};

Status move_unpacked(Swap& swap, const SwapOperations& operations) {
  const int error = operations.rename(swap.unpacked, swap.bundle);
  if (error == 0) return {};
  // Never lose the running build: bring it back before reporting.
  const int restore_error = operations.rename(swap.backup, swap.bundle);
  auto text = host_error(support::os_error_text(error));
  if (restore_error != 0) {
    swap.keep_backup = true;
    text += "; the running build could not be put back (" + support::os_error_text(restore_error) + ") and is in " +
            swap.backup.string();
  }
  return fail(text);
}

Status move_as_administrator(Swap& swap, const SwapOperations& operations) {
  const auto result = operations.admin_move({swap.bundle, swap.backup, swap.unpacked});
  switch (result.outcome) {
    case AdminMoveResult::Outcome::moved: return {};
    case AdminMoveResult::Outcome::not_started: return fail(io_error(result.error));
    case AdminMoveResult::Outcome::refused: break;
  }
  std::error_code ignored;
  if (!fs::exists(swap.bundle, ignored)) {
    // The script moved the bundle away and could not bring it back.
    swap.keep_backup = true;
    return fail(io_error(kAdminMoveFailed) + "; the running build is in " +
                (swap.backup / swap.bundle.filename()).string());
  }
  return fail(io_error(kAdminMoveFailed));
}

Status move_into_place(Swap& swap, const SwapOperations& operations) {
  const int error = operations.rename(swap.bundle, swap.backup);
  if (error == 0) return move_unpacked(swap, operations);
  if (error == EACCES || error == EPERM) return move_as_administrator(swap, operations);
  return fail(host_error(support::os_error_text(error)));
}

}  // namespace

SwapOperations system_operations() {
  SwapOperations operations;
  operations.rename = [](const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return operations;
}

Status check_install_target(const fs::path& bundle, const fs::path& executable) {
  if (auto ours = check_running_bundle(bundle, executable); !ours) return fail(host_error(ours.error()));
  const auto parent = bundle.parent_path();
  if (access(parent.c_str(), W_OK) != 0)
    return fail(host_error("the folder " + parent.string() + " cannot be written to (" + support::last_os_error_text() +
                           "), so the update cannot be installed"));
  return {};
}

Status install_archive(std::span<const unsigned char> archive, const InstallTarget& target,
                       const SwapOperations& operations) {
  TRY(check_install_target(target.bundle, target.executable));
  // The working folders go beside the bundle, so that every rename stays on its file system. The
  // unpacker refuses to write through links, so the folder's own path must hold none.
  std::error_code error;
  const auto parent = fs::canonical(target.bundle.parent_path(), error);
  if (error) return fail(io_error(support::os_error_text(error.value())));
  Swap swap;
  swap.bundle = parent / target.bundle.filename();
  // Held to the end: the folder stays this installation's until the swap is done.
  const support::UniqueFd lock = TRY(lock_folder(parent));
  remove_stale_work_dirs(parent);
  support::ScopeGuard remove_work_dirs([&swap] {
    if (!swap.unpacked.empty()) remove_tree(swap.unpacked);
    if (!swap.backup.empty() && !swap.keep_backup) remove_tree(swap.backup);
  });
  auto unpacked = TRY(make_work_dir(parent, kUnpackPrefix));
  swap.unpacked = unpacked;
  take_bundle_mode(swap.bundle, swap.unpacked);
  if (auto written = unpack_archive(archive, swap.unpacked); !written) return fail(host_error(written.error()));
  if (auto build = check_new_build(swap.unpacked, target.executable.filename().string(), target.version); !build)
    return fail(host_error("the downloaded build is not installed: " + build.error()));
  auto backup = TRY(make_work_dir(parent, kBackupPrefix));
  swap.backup = backup;
  TRY(move_into_place(swap, operations));
  // The changed time tells the system's launch services the bundle is new; failing is harmless.
  (void)run_program({"touch", swap.bundle.string()});
  return {};
}

Status install_update(const InstallRequest& request, const InstallCallbacks& callbacks) {
  // Refuse before any traffic: what cannot be installed is not downloaded.
  TRY(check_install_target(request.target.bundle, request.target.executable));
  auto archive = TRY(download_update_archive(
      {.url = request.download_url, .headers = request.headers, .user_agent = request.user_agent},
      callbacks.on_progress));
  if (callbacks.on_downloaded) callbacks.on_downloaded();
  TRY(verify_signature(archive, request.signature, request.public_key));
  return install_archive(archive, request.target);
}

}  // namespace ql::updater
