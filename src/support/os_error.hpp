#pragma once
#include <string>

namespace ql::support {

// The system's description of errno value `code` followed by " (os error N)".
std::string os_error_text(int code);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace ql::support
