#pragma once
#include <string>
#include <vector>

#include "support/result.hpp"

namespace ql::commands {

// Starts `program` (a path if it holds "/", else looked up in PATH) with `arguments`, no shell,
// inheriting environment, folder and streams; the exit code, or a Russian failure text.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// `executelauncher`: `java` -jar `path`, waited for; the launcher's exit code.
Result<int> executelauncher(const std::string& path, const std::string& java);

}  // namespace ql::commands
