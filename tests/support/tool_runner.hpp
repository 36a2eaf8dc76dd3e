#pragma once
// Runs the release tool and Debian's minisign as child processes and collects what they print.
#include <filesystem>
#include <string>
#include <vector>

namespace ql::test {

struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs `argv` (the first word looked up in PATH) with its output sent to a file in `scratch`.
ToolRun run_tool(const std::vector<std::string>& argv, const std::filesystem::path& scratch);

// The release tool built next to the tests.
inline const std::string kReleaseTool = QL_RELEASE_TOOL;

}  // namespace ql::test
