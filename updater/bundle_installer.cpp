#include "updater/bundle_installer.hpp"

#include "build_settings.hpp"
#include "updater/install.hpp"

namespace ql::updater {

#if QUILLORE_UPDATER_ENABLED_FLAG
Status BundleInstaller::can_install(const PendingUpdate& update) {
  return check_install_target(update.bundle_path, update.executable);
}

Status BundleInstaller::install(const PendingUpdate& update, const ProgressCallback& progress,
                                const std::function<void()>& downloaded) {
  InstallRequest request{
      .download_url = update.download_url,
      .signature = update.signature,
      .headers = {},
      .target = {.bundle = update.bundle_path, .executable = update.executable, .version = update.version},
      .public_key = m_public_key,
  };
  for (const auto& [name, value] : update.headers) request.headers.push_back(name + ": " + value);
  return install_update(request, InstallCallbacks{.on_progress = progress, .on_downloaded = downloaded});
}
#else
// Without the self-updater nothing asks for an install; leaving the archive and bundle code out
// keeps their libraries out of the build's dependencies.
Status BundleInstaller::can_install(const PendingUpdate&) { return fail("this build has no self-updater"); }

Status BundleInstaller::install(const PendingUpdate&, const ProgressCallback&, const std::function<void()>&) {
  return fail("this build has no self-updater");
}
#endif

}  // namespace ql::updater
