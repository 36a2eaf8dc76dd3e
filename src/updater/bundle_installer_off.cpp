// The Installer of a build without the self-updater (QUILLORE_UPDATER_ENABLED off): nothing asks it
// for an install, and leaving the archive and bundle code out keeps their libraries out of the
// build's dependencies.
#include "updater/bundle_installer.hpp"

namespace ql::updater {

Status BundleInstaller::can_install(const PendingUpdate&) { return fail("this build has no self-updater"); }

Status BundleInstaller::install(const PendingUpdate&, const ProgressCallback&, const std::function<void()>&) {
  return fail("this build has no self-updater");
}

}  // namespace ql::updater
