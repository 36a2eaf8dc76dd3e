#pragma once
// Wiring between the bridge and the backend: the page's own signal that its view may go.
#include <functional>
#include <string>

#include "host/bridge/bridge.hpp"
#include "host/platform/backend.hpp"

namespace ql::app {

// The page event that says the page draws nothing from now on and never shows its view again.
inline constexpr const char* kViewHiddenEvent = "quillore://view-hidden";

// Calls release_hidden_view for window `label` once its page emits kViewHiddenEvent, then `then`,
// on the main thread.
void release_view_when_hidden(host::bridge::Bridge& bridge, host::platform::Backend& backend, const std::string& label,
                              std::function<void()> then);

}  // namespace ql::app
