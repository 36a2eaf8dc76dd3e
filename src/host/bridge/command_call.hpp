#pragma once
// The object the page posts for every call, and the names of its bookkeeping properties.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::bridge {

inline constexpr std::string_view kKeyProperty = "__key";
inline constexpr std::string_view kServiceProperty = "__module";
inline constexpr std::string_view kPageLoadCommand = "__loaded";

struct CommandCall {
  std::string cmd;
  std::uint32_t callback = 0;  // the page's success function
  std::uint32_t error = 0;     // the page's failure function
  Json fields;                 // the whole posted object, key and arguments included
};

// The call posted as `text`, or the parse error's text (not JSON, nested too deeply, not an
// object, or `cmd`/`callback`/`error` missing or of the wrong type).
Result<CommandCall> parse_command_call(std::string_view text);

// `value` as an unsigned 32-bit identifier, or the text naming what was found instead.
Result<std::uint32_t> read_u32(const Json& value);

// The member `name` of `object` as a string, or "missing field `name`" / the type error.
Result<std::string> read_string_field(const Json& object, std::string_view name);

// The arguments of a call: its fields without cmd, callback, error and the key.
Json call_arguments(const CommandCall& call);

}  // namespace ql::host::bridge
