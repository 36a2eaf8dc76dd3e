#pragma once
// The page-side service groups Os, Path, Fs, Process and Window, registered with the bridge.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/bridge/bridge.hpp"
#include "host/platform/platform.hpp"
#include "host/services/folders.hpp"
#include "host/services/process.hpp"
#include "host/services/scope.hpp"
#include "support/settings.hpp"

namespace ql::host::services {

// What the services read, fixed at start-up and shared read-only by concurrent requests.
struct ServiceEnvironment {
  Folders folders;
  FsScope scope;
  LaunchRecord launch;
};

// This user's folders, the configured scope over them, and `launch`.
ServiceEnvironment make_service_environment(const support::AppSettings& settings, LaunchRecord launch);

// The groups by name, each handler holding `environment` and `platform` (which must outlive it).
std::vector<std::pair<std::string, bridge::ServiceHandler>> page_service_handlers(
    platform::Platform& platform, std::shared_ptr<const ServiceEnvironment> environment);

// Registers page_service_handlers over a copy of `environment`.
void register_page_services(bridge::Bridge& bridge, platform::Platform& platform,
                            const ServiceEnvironment& environment);

}  // namespace ql::host::services
