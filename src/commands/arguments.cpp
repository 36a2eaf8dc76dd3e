/*
 * Looks a command up by name in a fixed table and turns its JSON arguments into plain strings. A
 * caller passes the spec from find_command to decode_arguments, which has decode_one fetch each
 * key in table order and stops at the first failure. An error text names the command and the key,
 * and for a value of the wrong type also what describe_json_value makes of it.
 */
#include "commands/arguments.hpp"

#include <array>
#include <charconv>

namespace ql::commands {

namespace {

using enum StringWording;

// Decoded values come back without their keys, so the order of the keys here fixes the position of
// each string. The table below holds spans into these arrays, which therefore need static storage.
constexpr std::array<ArgumentSpec, 2> k_download{{{"url", string}, {"path", string}}};
constexpr std::array<ArgumentSpec, 2> k_executelauncher{{{"path", string}, {"java", string}}};
constexpr std::array<ArgumentSpec, 2> k_unzip{{{"path", string}, {"output", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> k_checkfilesize{{{"url", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> k_getfilesize{{{"path", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> k_chmod{{{"path", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> k_java_check{{{"java", string}}};

constexpr std::array<CommandSpec, 8> k_table{{
    {"download", k_download},
    {"executelauncher", k_executelauncher},
    {"unzip", k_unzip},
    {"archfinder", {}},
    {"checkfilesize", k_checkfilesize},
    {"getfilesize", k_getfilesize},
    {"chmod", k_chmod},
    {"java_check", k_java_check},
}};

// Shortest text that reads back as the same double, never in exponent form, with ".0" on whole
// numbers so a float never looks like an integer.
std::string float_text(double value) {
  // Fixed form can be long: the largest double has 309 digits before the point, and the tiniest
  // ones take some 326 characters, so 400 holds every finite value.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::to_string(value);
  std::string text(buffer.data(), end);
  // The shortest fixed form of 5.0 is "5", which becomes "5.0" here; 1.5 stays as it is.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string argument_error(const CommandSpec& spec, const ArgumentSpec& argument, const std::string& detail) {
  return "invalid args `" + std::string(argument.key) + "` for command `" + std::string(spec.name) + "`: " + detail;
}

Result<std::string> decode_one(const CommandSpec& spec, const ArgumentSpec& argument, const Json& args) {
  // Arguments that are not an object, such as null or an array, count as lacking the key.
  auto found = args.is_object() ? args.find(argument.key) : args.end();
  if (!args.is_object() || found == args.end()) {
    return fail(argument_error(spec, argument, "command " + std::string(spec.name) + " missing required key " +
                                                   std::string(argument.key)));
  }
  if (found->is_string()) return found->get<std::string>();
  const char* expected = argument.wording == borrowed_string ? "a borrowed string" : "a string";
  // Nothing is converted to a string: the number 5 for `path` of unzip gives "invalid args `path`
  // for command `unzip`: invalid type: integer `5`, expected a string".
  return fail(argument_error(spec, argument, "invalid type: " + describe_json_value(*found) + ", expected " + expected));
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : k_table)
    if (spec.name == name) return &spec;
  return nullptr;
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // Read as unsigned, since values above the signed 64-bit maximum would come out wrong through
    // the case above.
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // dump adds the quotes and escapes; without the replace handler it would throw on invalid
    // UTF-8.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown value";
  }
}

Result<std::vector<std::string>> decode_arguments(const CommandSpec& spec, const Json& args) {
  std::vector<std::string> values;
  for (const auto& argument : spec.arguments) {
    auto value = decode_one(spec, argument, args);
    if (!value) return fail(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace ql::commands
