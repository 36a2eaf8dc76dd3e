/*
 * Writes a JavaScript body into a temporary file, runs it with node and hands back its output and
 * exit code, or the JSON value on its last line.
 */
#include "node_harness.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "support/json.hpp"
#include "support/test_support.hpp"

namespace ql::test {

NodeRun run_node(const std::string& program) {
  TempDir dir;
  auto file = dir / "program.js";
  std::string env_path = (source_dir() / "tests/unit/host/bridge/page_env.js").string();
  // Dumping the path as JSON gives a quoted JavaScript string. The async wrapper lets the body use
  // await, and an error that escapes it is printed and ends node with code 3.
  write_file(file, "const env = require(" + Json(env_path).dump() + ");\n(async () => {\n" + program +
                       "\n})().catch((e) => { console.log(String(e && e.stack || e)); process.exit(3); });\n");
  std::string command = "node " + file.string() + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, "could not start node"};
  std::string output;
  char buffer[4096];
  // The output is drained before pclose, since a child facing a full pipe would never exit.
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
  int status = pclose(pipe);
  // A node ended by a signal has no exit code and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

Json node_json(const std::string& program) {
  auto run = run_node(program);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // With no output the search gives npos, and adding 1 wraps to 0, so the text is empty and fails
  // to parse below.
  std::string trimmed = run.output.substr(0, run.output.find_last_not_of('\n') + 1);
  auto start = trimmed.rfind('\n');
  std::string last = start == std::string::npos ? trimmed : trimmed.substr(start + 1);
  // Parsing without exceptions returns a discarded value, which lets the failure message show
  // everything node printed.
  auto value = Json::parse(last, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << run.output;
  return value;
}

}  // namespace ql::test
