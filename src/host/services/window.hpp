#pragma once
// The Window group: the page's control of its own window.
#include "host/bridge/bridge.hpp"
#include "host/platform/platform.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

// {cmd: "show" | "hide" | "setFocus" | "startDragging" | "toggleMaximize" | "toggleDevtools",
// label} and {cmd: "setDecorations", label, value} → null once the operation is posted to the
// main thread. Without a label the calling window is meant.
Result<Json> window_service(const Json& message, const bridge::CallOrigin& origin, platform::Platform& platform);

}  // namespace ql::host::services
