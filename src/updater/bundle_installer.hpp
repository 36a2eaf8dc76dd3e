#pragma once
// The Installer the host uses: the signed download and the bundle swap for a checked update.
#include <string>

#include "updater/flow.hpp"
#include "updater/updater_settings.hpp"

namespace ql::updater {

class BundleInstaller final : public Installer {
 public:
  // Takes the public key the signature must match (the 152-character setting) and the User-Agent
  // of the download from `settings`.
  explicit BundleInstaller(const UpdaterSettings& settings)
      : m_public_key(settings.pubkey), m_user_agent(settings.user_agent) {}
  Status can_install(const PendingUpdate& update) override;
  Status install(const PendingUpdate& update, const ProgressCallback& progress,
                 const std::function<void()>& downloaded) override;

 private:
  std::string m_public_key;
  std::string m_user_agent;
};

}  // namespace ql::updater
