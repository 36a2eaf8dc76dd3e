#pragma once
// The command table's argument keys and how call arguments are decoded into strings.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace ql::commands {

// How an argument error names the expected type.
enum class StringWording { string, borrowed_string };

struct ArgumentSpec {
  std::string_view key;
  StringWording wording;
};

struct CommandSpec {
  std::string_view name;
  std::span<const ArgumentSpec> arguments;  // in decoding order
};

// The table entry whose name equals `name` byte for byte, or null.
const CommandSpec* find_command(std::string_view name);

// What an error says was received: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// The argument values of `spec` from `args`, in table order; the first failing key's error text.
Result<std::vector<std::string>> decode_arguments(const CommandSpec& spec, const Json& args);

}  // namespace ql::commands
