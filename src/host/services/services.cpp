/*
 * Builds the state the page services read and ties it to the handlers that the bridge calls. The
 * environment is made once, then copied into one shared constant object that the Path, Fs and
 * Process handlers keep alive through their captured pointers. Os needs neither that state nor the
 * platform, and Window works from the platform and the origin of the call.
 */
#include "host/services/services.hpp"

#include "host/services/fs.hpp"
#include "host/services/os.hpp"
#include "host/services/path.hpp"
#include "host/services/window.hpp"
#include "support/json.hpp"

namespace ql::host::services {

ServiceEnvironment make_service_environment(const support::AppSettings& settings, LaunchRecord launch) {
  ServiceEnvironment environment;
  environment.folders = detect_folders(settings.identifier);
  ScopeVariables variables{.home = environment.folders.home, .app = environment.folders.app};
  environment.scope = FsScope::prepare(settings.fs_scope_allow, settings.fs_scope_deny, variables);
  environment.launch = std::move(launch);
  return environment;
}

std::vector<std::pair<std::string, bridge::ServiceHandler>> page_service_handlers(
    platform::Platform& platform, std::shared_ptr<const ServiceEnvironment> environment) {
  std::vector<std::pair<std::string, bridge::ServiceHandler>> groups;
  groups.emplace_back("Os", [](const Json& message, const bridge::CallOrigin&) { return os_service(message); });
  groups.emplace_back("Path", [environment](const Json& message, const bridge::CallOrigin&) {
    return path_service(message, environment->folders);
  });
  groups.emplace_back("Fs", [environment](const Json& message, const bridge::CallOrigin&) {
    return fs_service(message, FsContext{.folders = environment->folders, .scope = environment->scope});
  });
  groups.emplace_back("Process", [environment, &platform](const Json& message, const bridge::CallOrigin&) {
    return process_service(message, platform, environment->launch);
  });
  groups.emplace_back("Window", [&platform](const Json& message, const bridge::CallOrigin& origin) {
    return window_service(message, origin, platform);
  });
  return groups;
}

void register_page_services(bridge::Bridge& bridge, platform::Platform& platform,
                            const ServiceEnvironment& environment) {
  // The caller may pass a temporary, as main does, so the handlers share ownership of a copy
  // instead of referring to the argument.
  auto shared = std::make_shared<const ServiceEnvironment>(environment);
  for (auto& [group, handler] : page_service_handlers(platform, shared)) {
    bridge.register_service(group, std::move(handler));
  }
}

}  // namespace ql::host::services
