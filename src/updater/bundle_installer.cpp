/*
 * Adapts the Installer interface to the install code's free functions, joining what the check
 * found with the key and User-Agent kept from the settings.
 */
#include "updater/bundle_installer.hpp"

#include "updater/install.hpp"

namespace ql::updater {

Status BundleInstaller::can_install(const PendingUpdate& update) {
  return check_install_target(update.bundle_path, update.executable);
}

Status BundleInstaller::install(const PendingUpdate& update, const ProgressCallback& progress,
                                const std::function<void()>& downloaded) {
  // The key is the configured one, never a value from the update, so an announcement cannot bring
  // its own.
  InstallRequest request{
      .download_url = update.download_url,
      .signature = update.signature,
      .headers = update.headers,
      .target = {.bundle = update.bundle_path, .executable = update.executable, .version = update.version},
      .public_key = m_public_key,
      .user_agent = m_user_agent,
  };
  return install_update(request, InstallCallbacks{.on_progress = progress, .on_downloaded = downloaded});
}

}  // namespace ql::updater
