/*
 * Turns the text a page posts into a CommandCall and reads typed fields out of JSON. Parsing comes
 * first, then the object check, then `cmd`, `callback` and `error` in that order; TRY passes the
 * first failure on as the answer. No exception from parsing leaves parse_json, which turns each
 * into an error text.
 */
#include "host/bridge/command_call.hpp"

#include <limits>

#include "support/json_text.hpp"

namespace ql::host::bridge {

namespace {

// Deeper documents are refused before anything walks them recursively.
constexpr int kMaxDepth = 128;

// Not derived from Json::exception, so parse_json can tell it from the library's own errors.
struct TooDeep {};

Result<Json> parse_json(std::string_view text) {
  auto limit_depth = [](int depth, Json::parse_event_t, Json&) {
    // Throwing ends the parse at once; returning false would only discard the value and read on.
    if (depth > kMaxDepth) throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text, limit_depth);
  } catch (const TooDeep&) {
    return fail("recursion limit exceeded");
  } catch (const Json::exception& error) {  // syntax errors, and numbers too large for a double
    std::string text_of_error = error.what();
    // Cuts the library's prefix: "[json.exception.parse_error.101] parse error at ..." is answered
    // from "parse error" on.
    auto bracket = text_of_error.find("] ");
    return fail(bracket == std::string::npos ? text_of_error : text_of_error.substr(bracket + 2));
  }
}

Result<std::uint32_t> read_u32_field(const Json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end()) return fail("missing field `" + std::string(name) + "`");
  return read_u32(*found);
}

}  // namespace

Result<std::uint32_t> read_u32(const Json& value) {
  constexpr std::string_view expected = "u32";
  // The parser stores non-negative integers as unsigned, so 4294967295 passes, 4294967296 fails
  // the range check and -1 reaches the signed branch below. A float such as 7.0 gets the type
  // error.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max())
      return fail("invalid value: integer `" + std::to_string(number) + "`, expected " + std::string(expected));
    return static_cast<std::uint32_t>(number);
  }
  if (value.is_number_integer())
    return fail("invalid value: integer `" + std::to_string(value.get<std::int64_t>()) + "`, expected " +
                std::string(expected));
  return fail(support::invalid_type_text(value, expected));
}

Result<std::string> read_string_field(const Json& object, std::string_view name) {
  auto found = object.find(name);
  if (found == object.end()) return fail("missing field `" + std::string(name) + "`");
  if (!found->is_string()) return fail(support::invalid_type_text(*found, "a string"));
  return found->get<std::string>();
}

Result<CommandCall> parse_command_call(std::string_view text) {
  auto json = TRY(parse_json(text));
  if (!json.is_object()) return fail(support::invalid_type_text(json, "a command call object"));
  auto cmd = TRY(read_string_field(json, "cmd"));
  auto callback = TRY(read_u32_field(json, "callback"));
  auto error = TRY(read_u32_field(json, "error"));
  return CommandCall{.cmd = std::move(cmd), .callback = callback, .error = error, .fields = std::move(json)};
}

// Works on a copy, so `call` keeps its key. `fields` must be an object, since erasing by name
// throws on other types; an absent name is simply skipped, and kServiceProperty stays in.
Json call_arguments(const CommandCall& call) {
  Json args = call.fields;
  for (auto name : {std::string_view("cmd"), std::string_view("callback"), std::string_view("error"), kKeyProperty})
    args.erase(std::string(name));
  return args;
}

}  // namespace ql::host::bridge
