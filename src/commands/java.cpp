/*
 * Reports the machine's architecture and runs the java and chmod programs through run_and_wait.
 */
#include "commands/java.hpp"

#include <sys/utsname.h>

#include "commands/launcher.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"

namespace ql::commands {

Result<std::string> archfinder() {
  utsname name{};
  if (uname(&name) != 0) return fail("Could not read the system identification: " + support::last_os_error_text());
  return architecture_name(support::utf8_lossy(name.machine));
}

// Folds i386 to i686 into "i386" and renames aarch64 to "arm64"; other names, such as x86_64, pass
// unchanged.
std::string architecture_name(std::string machine) {
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "i386";
  if (machine == "aarch64") return "arm64";
  return machine;
}

Result<int> java_check(const std::string& java) { return run_and_wait(java, {"-version"}); }

// With -R, 0755 also makes plain files below the path executable.
Result<int> chmod_tree(const std::string& path) { return run_and_wait("chmod", {"-R", "0755", path}); }

}  // namespace ql::commands
