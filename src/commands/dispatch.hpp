#pragma once
// Calls by name: the name checked against the command table (command_table.hpp), then argument
// decoding and the command handed over to a worker.
#include <functional>
#include <string>
#include <string_view>

#include "support/event_sink.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::commands {

struct CallContext {
  std::string window_label;  // the issuing window; used by download for its events
  EventSink* events = nullptr;
};

// Called exactly once per call, from whichever thread finished it.
using Responder = std::function<void(Result<Json>)>;
// Runs a task off the calling thread.
using Spawner = std::function<void(std::function<void()>)>;

// Answers an unknown name at once on the calling thread; otherwise moves the call into a task
// started by `spawn` and returns before the command has done anything.
void dispatch(std::string_view name, Json args, CallContext context, Responder respond, const Spawner& spawn);

}  // namespace ql::commands
