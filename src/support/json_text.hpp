#pragma once
// How an error names a JSON value it did not expect.
#include <string>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql {

// What an error says was received: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

}  // namespace ql
