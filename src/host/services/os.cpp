/*
 * Answers the page's question about the operating system; an operation other than osType fails by
 * name.
 */
#include "host/services/os.hpp"

#include "host/services/message.hpp"

namespace ql::host::services {

Result<Json> os_service(const Json& message) {
  auto cmd = TRY(operation_of(message, "Os"));
  if (cmd == "osType") return Json(os_type());
  return fail(unknown_operation("Os", cmd));
}

}  // namespace ql::host::services
