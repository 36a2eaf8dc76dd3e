/*
 * Turns a Window message into a call on the platform, run later on the main thread. The command
 * name is checked first, then the label is settled, and only then is a task posted, so a refused
 * message changes nothing. The null answer says that the task was posted, not that it succeeded.
 */
#include "host/services/window.hpp"

#include <map>

#include "host/services/message.hpp"

namespace ql::host::services {

namespace {

using WindowOperation = void (platform::Platform::*)(const std::string&);

const std::map<std::string, WindowOperation, std::less<>>& plain_operations() {
  static const std::map<std::string, WindowOperation, std::less<>> table = {
      {"show", &platform::Platform::window_show},
      {"hide", &platform::Platform::window_hide},
      {"setFocus", &platform::Platform::window_focus},
      {"startDragging", &platform::Platform::window_start_drag},
      {"toggleMaximize", &platform::Platform::window_toggle_maximize},
      {"toggleDevtools", &platform::Platform::window_toggle_inspector},
  };
  return table;
}

Result<std::string> label_of(const MessageFields& fields, const bridge::CallOrigin& origin) {
  // Only an absent label means the calling window; one that is present but not text still goes to
  // fields.text instead of falling back.
  if (fields.find("label") == nullptr) return origin.window_label;
  return fields.text("label");
}

}  // namespace

Result<Json> window_service(const Json& message, const bridge::CallOrigin& origin, platform::Platform& platform) {
  auto cmd = TRY(operation_of(message, "Window"));
  MessageFields fields(message, "Window." + cmd);
  auto plain = plain_operations().find(cmd);
  // setDecorations is tested by name because it also takes a boolean, which the table's
  // one-argument signature has no room for.
  if (plain == plain_operations().end() && cmd != "setDecorations") return fail(unknown_operation("Window", cmd));
  auto label = TRY(label_of(fields, origin));
  // Posted before the answer is, so the page sees the answer after the operation has run.
  if (plain != plain_operations().end()) {
    // The task can run after this function has returned, so it copies the label and the member
    // pointer; only the platform is held by reference.
    platform.post_to_main([&platform, operation = plain->second, label] { (platform.*operation)(label); });
    return Json(nullptr);
  }
  const Json* value = fields.find("value");
  if (value == nullptr || !value->is_boolean()) return fail(fields.where() + ": `value` must be a boolean");
  platform.post_to_main([&platform, on = value->get<bool>(), label] { platform.window_set_decorations(label, on); });
  return Json(nullptr);
}

}  // namespace ql::host::services
