#include "commands/java.hpp"

#include <sys/utsname.h>

#include "commands/launcher.hpp"
#include "commands/zip_name.hpp"
#include "support/os_error.hpp"

namespace ql::commands {

Result<std::string> archfinder() {
  utsname name{};
  if (uname(&name) != 0) return fail("Could not read the system identification: " + last_os_error_text());
  return utf8_lossy(name.machine);
}

Result<int> java_check(const std::string& java) { return run_and_wait(java, {"-version"}); }

Result<int> chmod_tree(const std::string& path) { return run_and_wait("chmod", {"-R", "0755", path}); }

}  // namespace ql::commands
