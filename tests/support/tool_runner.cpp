/*
 * Runs a command through the shell so that both output streams land in one scratch file, then
 * returns that text with the exit status.
 */
#include "tool_runner.hpp"

#include "support/test_support.hpp"
#include "updater/admin_move.hpp"

namespace ql::test {

ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& scratch) {
  const auto log = scratch / "tool-output.txt";
  // With exec the tool replaces the shell, and each word is quoted so that spaces or shell
  // characters in arguments stay literal.
  std::string command = "exec";
  for (const auto& arg : argv) command += " " + updater::shell_quote(arg);
  command += " >" + updater::shell_quote(log.string()) + " 2>&1 </dev/null";
  const auto status = updater::run_program({"/bin/sh", "-c", command});
  // A run without a status is reported as -1.
  ToolRun run{status.value_or(-1), read_file(log)};
  std::filesystem::remove(log);
  return run;
}

}  // namespace ql::test
