/*
 * Binds each command name to its argument keys and to a small function that runs it. A call goes
 * from find_command to decode_arguments, and the resulting strings go to the spec's run function,
 * which picks them by position and returns the command's result as JSON. A failure at either step
 * travels back as an error text in the Result.
 */
#include "commands/command_table.hpp"

#include <array>

#include "commands/download.hpp"
#include "commands/filesize.hpp"
#include "commands/java.hpp"
#include "commands/launcher.hpp"
#include "commands/unzip.hpp"
#include "support/json_text.hpp"

namespace ql::commands {

namespace {

using enum StringWording;
using Arguments = std::vector<std::string>;

// TRY leaves the function with the failure if there is one, so just a success value is turned into
// JSON.
template <class T>
Result<Json> as_json(Result<T> result) {
  return Json(TRY(std::move(result)));
}

// A command that succeeds without a value answers JSON null.
Result<Json> as_json(Status status) {
  TRY(std::move(status));
  return Json(nullptr);
}

// The a[0] and a[1] in these functions are unchecked: they rely on decode_arguments returning one
// string per spec, in spec order. This one needs no as_json, as download already returns JSON.
Result<Json> run_download(const Arguments& a, const support::CallContext& context) {
  return download(a[0], a[1], context.window_label, context.events);
}
Result<Json> run_executelauncher(const Arguments& a, const support::CallContext&) {
  return as_json(executelauncher(a[0], a[1]));
}
Result<Json> run_unzip(const Arguments& a, const support::CallContext&) { return as_json(unzip(a[0], a[1])); }
Result<Json> run_archfinder(const Arguments&, const support::CallContext&) { return as_json(archfinder()); }
Result<Json> run_checkfilesize(const Arguments& a, const support::CallContext&) { return as_json(checkfilesize(a[0])); }
Result<Json> run_getfilesize(const Arguments& a, const support::CallContext&) { return as_json(getfilesize(a[0])); }
Result<Json> run_chmod(const Arguments& a, const support::CallContext&) { return as_json(chmod_tree(a[0])); }
Result<Json> run_java_check(const Arguments& a, const support::CallContext&) { return as_json(java_check(a[0])); }

// Reordering keys here means changing the indexes in the matching run function too. Both values
// are strings, so a mix-up would still compile.
constexpr std::array<ArgumentSpec, 2> kDownload{{{"url", string}, {"path", string}}};
constexpr std::array<ArgumentSpec, 2> kExecutelauncher{{{"path", string}, {"java", string}}};
constexpr std::array<ArgumentSpec, 2> kUnzip{{{"path", string}, {"output", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> kCheckfilesize{{{"url", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> kGetfilesize{{{"path", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> kChmod{{{"path", borrowed_string}}};
constexpr std::array<ArgumentSpec, 1> kJavaCheck{{{"java", string}}};

// Each function reads exactly the values of the specs beside it.
constexpr std::array<CommandSpec, 8> kTable{{
    {"download", kDownload, run_download},
    {"executelauncher", kExecutelauncher, run_executelauncher, Duration::long_running},
    {"unzip", kUnzip, run_unzip},
    {"archfinder", {}, run_archfinder},
    {"checkfilesize", kCheckfilesize, run_checkfilesize},
    {"getfilesize", kGetfilesize, run_getfilesize},
    {"chmod", kChmod, run_chmod},
    {"java_check", kJavaCheck, run_java_check},
}};

std::string argument_error(const CommandSpec& spec, const ArgumentSpec& argument, const std::string& detail) {
  return "invalid args `" + std::string(argument.key) + "` for command `" + std::string(spec.name) + "`: " + detail;
}

// Yields the string under the key or a complete error text. For chmod called with {} the text is
// "invalid args `path` for command `chmod`: command chmod missing required key path".
Result<std::string> decode_one(const CommandSpec& spec, const ArgumentSpec& argument, const Json& args) {
  // find is used on objects alone; null or an array takes the missing key path.
  auto found = args.is_object() ? args.find(argument.key) : args.end();
  if (!args.is_object() || found == args.end()) {
    return fail(argument_error(
        spec, argument, "command " + std::string(spec.name) + " missing required key " + std::string(argument.key)));
  }
  if (found->is_string()) return found->get<std::string>();
  const char* expected = argument.wording == borrowed_string ? "a borrowed string" : "a string";
  return fail(argument_error(spec, argument, support::invalid_type_text(*found, expected)));
}

}  // namespace

// The pointer leads into a constexpr table with static storage, so a task may keep it after the
// call that looked it up has returned.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kTable)
    if (spec.name == name) return &spec;
  return nullptr;
}

// Keys that the spec does not list are ignored. archfinder lists none, so it gets an empty vector
// whatever args holds, null included.
Result<std::vector<std::string>> decode_arguments(const CommandSpec& spec, const Json& args) {
  std::vector<std::string> values;
  for (const auto& argument : spec.arguments) {
    auto value = TRY(decode_one(spec, argument, args));
    values.push_back(std::move(value));
  }
  return values;
}

}  // namespace ql::commands
