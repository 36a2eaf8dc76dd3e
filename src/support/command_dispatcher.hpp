#pragma once
// The seam between the bridge and the command table: the bridge hands every command call to a
// CommandDispatcher, which the commands implement; calls that run long are reported to a
// LongCallWatcher.
#include <functional>
#include <string>
#include <string_view>

#include "support/event_sink.hpp"
#include "support/result.hpp"

namespace ql::support {

// Who made a call and where its events go.
struct CallContext {
  std::string window_label;  // the issuing window; used by download for its events
  EventSink& events;
};

// Called exactly once per call, from whichever thread finished it.
using Responder = std::function<void(Result<Json>)>;

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // Runs the command `name` with `args` and answers through `respond` exactly once, also when no
  // task can be started for it; an unknown name is answered with its refusal text.
  virtual void dispatch(std::string_view name, Json args, CallContext context, Responder respond) = 0;
};

// Told of every call marked long-running in the command table (one that waits for the launcher),
// before the call starts.
class LongCallWatcher {
 public:
  virtual ~LongCallWatcher() = default;
  // Counts the call answered by `respond` as running until its answer: the responder to use instead.
  // Any thread.
  virtual Responder watch_long_call(Responder respond) = 0;
};

}  // namespace ql::support
