#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace ql::commands {

// Starts `program` (a path if it holds "/", else looked up in PATH) with `arguments`, no shell,
// inheriting environment, folder and streams; the exit code, or a Russian failure text.
Result<int> run_and_wait(const std::string& program, const std::vector<std::string>& arguments);

// `executelauncher`: `java` -jar `path`, waited for; the launcher's exit code.
Result<int> executelauncher(const std::string& path, const std::string& java);

// Calls `use` with the pids of the launchers executelauncher has started and not yet reaped. No
// launcher is started or reaped while `use` runs, so each pid stays this process's child (ended
// or not) until `use` returns, and for good if `use` replaces the process image. Any thread.
void with_running_launchers(const std::function<void(const std::vector<pid_t>&)>& use);

}  // namespace ql::commands
