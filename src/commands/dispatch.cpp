#include "commands/dispatch.hpp"

#include <exception>

#include "commands/arguments.hpp"
#include "commands/download.hpp"
#include "commands/filesize.hpp"
#include "commands/java.hpp"
#include "commands/launcher.hpp"
#include "commands/unzip.hpp"

namespace ql::commands {

namespace {

// Events of a call made without a sink go nowhere.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, std::optional<std::string>, Json) override {}
};

template <class T>
Result<Json> as_json(Result<T> result) {
  if (!result) return fail(std::move(result.error()));
  return Json(std::move(*result));
}

Result<Json> as_json(Status status) {
  if (!status) return fail(std::move(status.error()));
  return Json(nullptr);
}

Result<Json> run_command(std::string_view name, const std::vector<std::string>& a, const CallContext& context) {
  NoEvents no_events;
  if (name == "download") return download(a[0], a[1], context.window_label, context.events ? *context.events : no_events);
  if (name == "executelauncher") return as_json(executelauncher(a[0], a[1]));
  if (name == "unzip") return as_json(unzip(a[0], a[1]));
  if (name == "archfinder") return as_json(archfinder());
  if (name == "checkfilesize") return as_json(checkfilesize(a[0]));
  if (name == "getfilesize") return as_json(getfilesize(a[0]));
  if (name == "chmod") return as_json(chmod_tree(a[0]));
  return as_json(java_check(a[0]));
}

// The one boundary of a task: whatever escapes the command becomes its failure answer.
Result<Json> run_task(const CommandSpec& spec, const Json& args, const CallContext& context) {
  try {
    auto values = decode_arguments(spec, args);
    if (!values) return fail(std::move(values.error()));
    return run_command(spec.name, *values, context);
  } catch (const std::exception& error) {
    return fail("command " + std::string(spec.name) + " failed: " + error.what());
  } catch (...) {
    return fail("command " + std::string(spec.name) + " failed");
  }
}

}  // namespace

void dispatch(std::string_view name, Json args, CallContext context, Responder respond, const Spawner& spawn) {
  const CommandSpec* spec = find_command(name);
  if (!spec) {
    respond(fail("command " + std::string(name) + " not found"));
    return;
  }
  spawn([spec, args = std::move(args), context = std::move(context), respond = std::move(respond)] {
    respond(run_task(*spec, args, context));
  });
}

}  // namespace ql::commands
