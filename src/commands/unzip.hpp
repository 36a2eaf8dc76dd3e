#pragma once
#include <string>

#include "support/result.hpp"

namespace ql::commands {

// `unzip`: extracts the ZIP archive `path` into the folder `output`; nothing is ever written
// outside `output`. Nothing on success, or the failure text.
Status unzip(const std::string& path, const std::string& output);

}  // namespace ql::commands
