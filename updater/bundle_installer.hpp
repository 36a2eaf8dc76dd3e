#pragma once
// The Installer the host uses: the signed download and the bundle swap for a checked update.
#include <string>

#include "updater/flow.hpp"

namespace ql::updater {

class BundleInstaller final : public Installer {
 public:
  // `public_key`: the 152-character setting the signature must match.
  explicit BundleInstaller(std::string public_key) : m_public_key(std::move(public_key)) {}
  Status can_install(const PendingUpdate& update) override;
  Status install(const PendingUpdate& update, const ProgressCallback& progress,
                 const std::function<void()>& downloaded) override;

 private:
  std::string m_public_key;
};

}  // namespace ql::updater
