#pragma once
// Runs a JavaScript program under node with tests/unit/host/bridge/page_env.js available as `env`.
#include <string>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::test {

struct NodeRun {
  int exit_code;
  std::string output;  // stdout and stderr together
};

// Runs `program` (a node script body; `env` is the page environment module).
NodeRun run_node(const std::string& program);

// Runs `program` and parses the last output line as JSON; fails the test on a non-zero exit.
Json node_json(const std::string& program);

}  // namespace ql::test
