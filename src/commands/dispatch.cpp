#include "commands/dispatch.hpp"

#include <exception>
#include <system_error>

#include "commands/command_table.hpp"

namespace ql::commands {

namespace {

// The one boundary of a task: whatever escapes the command becomes its failure answer.
Result<Json> run_task(const CommandSpec& spec, const Json& args, const support::CallContext& context) {
  try {
    auto values = TRY(decode_arguments(spec, args));
    return spec.run(values, context);
  } catch (const std::exception& error) {
    return fail("command " + std::string(spec.name) + " failed: " + error.what());
  } catch (...) {
    return fail("command " + std::string(spec.name) + " failed");
  }
}

}  // namespace

void Dispatcher::dispatch(std::string_view name, Json args, support::CallContext context, support::Responder respond) {
  const CommandSpec* spec = find_command(name);
  if (!spec) {
    respond(fail("command " + std::string(name) + " not found"));
    return;
  }
  if (spec->duration == Duration::long_running) respond = m_long_calls.watch_long_call(std::move(respond));
  try {
    m_tasks.spawn([spec, args = std::move(args), context = std::move(context), respond] {
      respond(run_task(*spec, args, context));
    });
  } catch (const std::system_error& error) {
    // No thread for the task, which then never runs: this is the call's one answer, and through the
    // watcher's responder, so a long call is not counted as running for good.
    respond(fail("command " + std::string(name) + " failed: " + error.what()));
  }
}

}  // namespace ql::commands
