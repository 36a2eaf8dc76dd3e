#pragma once
// The Os group: facts about the running system.
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

// The system's name as the page knows it ("Linux" here; system_linux.cpp), fixed at build time.
std::string_view os_type();

// {cmd: "osType"} → os_type().
Result<Json> os_service(const Json& message);

}  // namespace ql::host::services
