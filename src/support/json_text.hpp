#pragma once
// How an error names a JSON value it did not expect.
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::support {

// What an error says was received: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_json_value(const Json& value);

// "invalid type: <found, as described above>, expected <expected>", as a refused value reads.
std::string invalid_type_text(const Json& found, std::string_view expected);

}  // namespace ql::support
