#include "updater/install.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/handles.hpp"
#include "support/os_error.hpp"
#include "updater/agent.hpp"
#include "updater/archive_unpack.hpp"
#include "updater/minisign.hpp"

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

fs::path normalized(const fs::path& path) {
  auto result = fs::absolute(path).lexically_normal();
  return result.has_filename() ? result : result.parent_path();
}

Result<fs::path> temp_root(const SwapOperations& operations) {
  std::error_code error;
  fs::path root = operations.temp_root.empty() ? fs::temp_directory_path(error) : operations.temp_root;
  // The unpacker refuses to write through links, so the folder's own path must hold none
  // (/tmp and /var are links on macOS).
  if (!error) root = fs::canonical(root, error);
  if (error) return fail(io_error(os_error_text(error.value())));
  return root;
}

Result<fs::path> make_temp_dir(const fs::path& root, const char* prefix) {
  std::string pattern = (root / (std::string(prefix) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return fail(io_error(last_os_error_text()));
  return fs::path(pattern);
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
  remove_tree(swap.unpacked);
  auto text = host_error(os_error_text(error));
  if (restore_error != 0) {
    swap.keep_backup = true;
    text += "; the running build could not be put back (" + os_error_text(restore_error) + ") and is in " +
            swap.backup.string();
  }
  return fail(text);
}

Status move_as_administrator(Swap& swap, const SwapOperations& operations) {
  const auto result = operations.admin_move({swap.bundle, swap.backup, swap.unpacked});
  switch (result.outcome) {
    case AdminMoveResult::Outcome::moved:
      return {};
    case AdminMoveResult::Outcome::not_started:
      return fail(io_error(result.error));
    case AdminMoveResult::Outcome::refused:
      break;
  }
  remove_tree(swap.unpacked);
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
  remove_tree(swap.unpacked);
  return fail(host_error(os_error_text(error)));
}

}  // namespace

SwapOperations system_operations() {
  SwapOperations operations;
  operations.rename = [](const fs::path& from, const fs::path& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return operations;
}

Status check_bundle(const fs::path& bundle) {
  std::error_code ignored;
  if (fs::is_directory(bundle / "Contents" / "MacOS", ignored)) return {};
  return fail(host_error("the loader does not run from an application bundle (" + bundle.string() +
                         " holds no Contents/MacOS folder), so the update is not installed"));
}

Status install_archive(std::span<const unsigned char> archive, const fs::path& bundle_path,
                       const SwapOperations& operations) {
  if (auto is_bundle = check_bundle(bundle_path); !is_bundle) return is_bundle;
  Swap swap;
  swap.bundle = normalized(bundle_path);
  auto root = temp_root(operations);
  if (!root) return std::unexpected(root.error());
  auto unpacked = make_temp_dir(*root, kUnpackPrefix);
  if (!unpacked) return std::unexpected(unpacked.error());
  swap.unpacked = *unpacked;
  take_bundle_mode(swap.bundle, swap.unpacked);
  // A partly filled folder is left for inspection; the bundle has not been touched.
  if (auto written = unpack_archive(archive, swap.unpacked); !written) return fail(host_error(written.error()));
  auto backup = make_temp_dir(*root, kBackupPrefix);
  if (!backup) return std::unexpected(backup.error());
  swap.backup = *backup;
  ScopeGuard remove_backup([&swap] {
    if (!swap.keep_backup) remove_tree(swap.backup);
  });
  if (auto moved = move_into_place(swap, operations); !moved) return moved;
  // The changed time tells the system's launch services the bundle is new; failing is harmless.
  (void)run_program({"touch", swap.bundle.string()});
  return {};
}

Status install_update(const InstallRequest& request, const InstallCallbacks& callbacks) {
  // Refuse before any traffic: a folder that is not a bundle is never replaced.
  if (auto is_bundle = check_bundle(request.bundle_path); !is_bundle) return is_bundle;
  auto archive = download_update_archive({.url = request.download_url, .headers = request.headers},
                                         callbacks.on_progress);
  if (!archive) return std::unexpected(archive.error());
  if (callbacks.on_downloaded) callbacks.on_downloaded();
  if (auto verified = verify_signature(*archive, request.signature, request.public_key); !verified) return verified;
  return install_archive(*archive, request.bundle_path);
}

}  // namespace ql::updater
