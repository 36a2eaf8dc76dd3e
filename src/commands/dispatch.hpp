#pragma once
// Calls by name: the name checked against the command table (command_table.hpp), then argument
// decoding and the command handed over to a task.
#include <string_view>

#include "support/command_dispatcher.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task_runner.hpp"

namespace ql::commands {

// The command table as the bridge calls it.
class Dispatcher final : public support::CommandDispatcher {
 public:
  // Commands run on `tasks`; each long-running call is reported to `long_calls` first.
  Dispatcher(support::TaskRunner& tasks, support::LongCallWatcher& long_calls)
      : m_tasks(tasks), m_long_calls(long_calls) {}

  // Answers an unknown name at once on the calling thread; otherwise moves the call into a task
  // and returns before the command has done anything. A task that cannot be started is answered
  // with its failure on the calling thread.
  void dispatch(std::string_view name, Json args, support::CallContext context, support::Responder respond) override;

 private:
  support::TaskRunner& m_tasks;
  support::LongCallWatcher& m_long_calls;
};

}  // namespace ql::commands
