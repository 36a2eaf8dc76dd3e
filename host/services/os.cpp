/*
 * Answers messages of the Os group: operation_of extracts the operation, osType returns a name
 * chosen at compile time, and other operations fail.
 */
#include "host/services/os.hpp"

#include "host/services/message.hpp"

namespace ql {

std::string_view os_type() {
#if defined(__APPLE__)
  return "Darwin";
#elif defined(_WIN32)
  return "Windows_NT";
#else
  return "Linux";
#endif
}

Result<Json> os_service(const Json& message) {
  auto cmd = operation_of(message, "Os");
  if (!cmd) return fail(cmd.error());
  if (*cmd == "osType") return Json(os_type());
  return fail(unknown_operation("Os", *cmd));
}

}  // namespace ql
