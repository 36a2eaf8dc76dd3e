#include "commands/launcher.hpp"

namespace ql::commands {

Result<int> run_and_wait(const std::string&, const std::vector<std::string>&) {
  return fail("Ошибка при запуске: not available in this build yet");
}
Result<int> executelauncher(const std::string& path, const std::string& java) { return run_and_wait(java, {"-jar", path}); }

}  // namespace ql::commands
