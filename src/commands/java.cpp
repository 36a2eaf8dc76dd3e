#include "commands/java.hpp"

#include "commands/launcher.hpp"

namespace ql::commands {

Result<std::string> archfinder() { return fail("archfinder is not available in this build yet"); }
Result<int> java_check(const std::string& java) { return run_and_wait(java, {"-version"}); }
Result<int> chmod_tree(const std::string& path) { return run_and_wait("chmod", {"-R", "0755", path}); }

}  // namespace ql::commands
