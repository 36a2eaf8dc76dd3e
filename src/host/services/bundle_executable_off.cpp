// A build without the self-updater: no update ever changes the bundle's executable.
#include "host/services/process.hpp"

namespace ql::host::services {

std::optional<std::string> bundle_executable(const std::filesystem::path&) { return std::nullopt; }

}  // namespace ql::host::services
