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

// What an installation replaces, and what the new build must be.
struct InstallTarget {
  std::filesystem::path bundle{};      // the running ".app" folder
  std::filesystem::path executable{};  // the running program: bundle/Contents/MacOS/<name>
  std::string version{};               // the announced version the new build must carry
};

struct InstallRequest {
  std::string download_url{};
  std::string signature{};                    // Base64 of the archive's .minisig file text
  std::vector<downloader::Header> headers{};  // extra request headers
  InstallTarget target{};
  std::string public_key{};  // Base64 of the minisign public key file
  std::string user_agent{};  // of the download's requests (user_agent_for)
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
};

// The standard operations: rename(2) and the platform's administrator move.
SwapOperations system_operations();

// Success when an update can be installed over `bundle`: it is the running program's bundle
// (check_running_bundle) and its parent folder, where the working folders go, can be written to;
// else the reason, behind the host-API prefix.
Status check_install_target(const std::filesystem::path& bundle, const std::filesystem::path& executable);

// Unpacks the verified `archive` beside the bundle, checks that it is the announced build and puts
// it in place of the bundle. Nothing outside the bundle's parent folder is written, and the two
// working folders never outlive the call (but for a running build that could not be put back); on
// failure the exact text for the page, with the running bundle in place.
Status install_archive(std::span<const unsigned char> archive, const InstallTarget& target,
                       const SwapOperations& operations = system_operations());

// The prefixes of the two working folders made beside the bundle (mkdtemp adds six letters and
// digits). Hidden, so that a file manager showing the bundle's folder does not show them.
inline constexpr char kUnpackPrefix[] = ".quillore_updated_app";
inline constexpr char kBackupPrefix[] = ".quillore_current_app";

}  // namespace ql::updater
