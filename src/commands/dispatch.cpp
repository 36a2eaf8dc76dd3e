#include "commands/dispatch.hpp"

namespace ql::commands {

void dispatch(std::string_view name, Json, CallContext, Responder respond, const Spawner&) {
  respond(fail("command " + std::string(name) + " not found"));
}

}  // namespace ql::commands
