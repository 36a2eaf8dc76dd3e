#pragma once
// Installing a published build: download, signature check, and the swap of the application bundle.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "updater/admin_move.hpp"
#include "updater/update_download.hpp"

namespace ql::updater {

struct InstallRequest {
  std::string download_url{};
  std::string signature{};              // Base64 of the archive's .minisig file text
  std::vector<std::string> headers{};   // extra request headers, "Name: value"
  std::filesystem::path bundle_path{};  // the ".app" folder holding Contents/MacOS/<executable>
  std::string public_key{};             // Base64 of the minisign public key file
};

struct InstallCallbacks {
  ProgressCallback on_progress;         // each block of the archive as it arrives
  std::function<void()> on_downloaded;  // once, after the whole archive arrived
};

// Downloads, verifies and installs the build over the bundle; restarts nothing. On failure the
// exact text for the page; the running bundle is then in place.
Status install_update(const InstallRequest& request, const InstallCallbacks& callbacks);

// The steps of the swap that touch the system, replaceable so that tests can make them fail.
struct SwapOperations {
  // rename(2): 0, or the errno value.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<AdminMoveResult(const AdminMovePaths&)> admin_move = run_admin_move;
  std::filesystem::path temp_root;  // empty: the system's temporary directory
};

// The standard operations: rename(2), the platform's administrator move, the system's temp folder.
SwapOperations system_operations();

// Success when `bundle` is an application bundle (it holds Contents/MacOS); else the reason.
Status check_bundle(const std::filesystem::path& bundle);

// Unpacks the verified `archive` and puts it in place of `bundle`, keeping the running bundle when
// anything fails; on failure the exact text for the page.
Status install_archive(std::span<const unsigned char> archive, const std::filesystem::path& bundle,
                       const SwapOperations& operations = system_operations());

// The prefixes of the two temporary folders (mkdtemp adds six letters and digits).
inline constexpr char kUnpackPrefix[] = "quillore_updated_app";
inline constexpr char kBackupPrefix[] = "quillore_current_app";

}  // namespace ql::updater
