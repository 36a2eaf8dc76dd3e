#pragma once
// The Os group: facts about the running system.
#include <string_view>

#include "support/result.hpp"

namespace ql {

// "Linux", "Darwin" or "Windows_NT", fixed by the platform the program was built for.
std::string_view os_type();

// {cmd: "osType"} → os_type().
Result<Json> os_service(const Json& message);

}  // namespace ql
