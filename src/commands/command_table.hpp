#pragma once
// The command table: each command's name, its argument keys and the function that runs it, and how
// call arguments are decoded into strings.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/command_dispatcher.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::commands {

// How an argument error names the expected type.
enum class StringWording { string, borrowed_string };

struct ArgumentSpec {
  std::string_view key;
  StringWording wording;
};

// Runs the command with the decoded values of its argument specs, in table order.
using CommandFunction = Result<Json> (*)(const std::vector<std::string>& arguments,
                                         const support::CallContext& context);

// How long a call may run: a long-running one (waiting for the launcher) is reported to the
// dispatcher's support::LongCallWatcher.
enum class Duration { brief, long_running };

struct CommandSpec {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;  // in decoding order
  CommandFunction run;
  Duration duration = Duration::brief;
};

// The table entry whose name equals `name` byte for byte, or null: only a table entry runs anything.
const CommandSpec* find_command(std::string_view name);

// The argument values of `spec` from `args`, in table order; the first failing key's error text.
Result<std::vector<std::string>> decode_arguments(const CommandSpec& spec, const Json& args);

}  // namespace ql::commands
