#pragma once
#include <string>

#include "support/result.hpp"

namespace ql::commands {

// `archfinder`: the uname machine field, invalid UTF-8 replaced.
Result<std::string> archfinder();

// `java_check`: `java` -version; its exit code.
Result<int> java_check(const std::string& java);

// `chmod`: chmod -R 0755 `path`; chmod's exit code.
Result<int> chmod_tree(const std::string& path);

}  // namespace ql::commands
