/*
 * Words a JSON value for error messages: describe_json_value picks a phrase by the value's stored
 * type, and invalid_type_text sets it between the fixed parts of the message. Arrays and objects
 * are only named, so their size never lengthens the text.
 */
#include "support/json_text.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace ql::support {

namespace {

// Shortest text that reads back as the same double, never in exponent form, with ".0" on whole
// numbers so a float never looks like an integer.
std::string float_text(double value) {
  // Fixed notation can run long: 5e-324 takes 326 characters, 323 of them zeros after the point.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  std::string text(buffer.data(), end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read unsigned, since 18446744073709551615 would come out as -1 through int64.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown value";
  }
}

std::string invalid_type_text(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

}  // namespace ql::support
