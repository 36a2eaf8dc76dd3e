#pragma once
// The native side of the page–native bridge: receives posted messages, checks the invoke key,
// routes calls, answers them and delivers events. Main-thread entry points are marked.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/platform/backend.hpp"
#include "host/platform/platform.hpp"
#include "support/command_dispatcher.hpp"
#include "support/event_sink.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/task_runner.hpp"

namespace ql::host::bridge {

// Which window and document a call came from.
struct CallOrigin {
  std::string window_label;
  std::string document_url;
};

// A page-side service group: reads `message` ({"cmd": ..., arguments...}) and answers a value or
// one error text. Runs on a worker thread.
using ServiceHandler = std::function<Result<Json>(const Json& message, const CallOrigin& origin)>;

// A native receiver for an event the page emits (the update requests).
using PageEventHandler = std::function<void(const Json& payload, const CallOrigin& origin)>;

// Service groups this build offers; a call naming any other group is refused.
inline constexpr std::string_view kOfferedServiceGroups[] = {
    "App",   "Process", "Fs",           "Os",   "Path",           "Window",   "Shell",
    "Event", "Dialog",  "Notification", "Http", "GlobalShortcut", "Clipboard"};

class Bridge : public support::EventSink {
 public:
  // `scheme_origin` is the origin of documents served by the program's own scheme
  // ("quillore://localhost"); calls from any other document are refused. Every call that names
  // neither a service group nor an extension goes to `commands`, with this bridge as its events'
  // sink; services and page-event handlers run on `tasks`.
  Bridge(platform::Platform& platform, support::TaskRunner& tasks, support::CommandDispatcher& commands,
         std::string invoke_key, std::string scheme_origin);

  // Serves calls of service group `group` on the task runner. "Event" is served by the bridge.
  void register_service(std::string group, ServiceHandler handler);
  // Runs `handler` on the task runner whenever the page emits `event`.
  void on_page_event(std::string event, PageEventHandler handler);

  // Main thread: one text posted by the page of window `label`, whose document is `document_url`.
  void receive(const std::string& label, const std::string& document_url, std::string_view text);
  // receive() as the web view's message handler; it keeps the bridge's state alive.
  platform::PageMessageHandler message_handler() const;

  // Any thread: answers one call; evaluated on the main thread in the order posted. A test seam:
  // the loader answers through its command and service handlers.
  void resolve(const std::string& label, std::uint32_t callback, const Json& value);
  void reject(const std::string& label, std::uint32_t error, const Json& value);

  // Any thread: how many of the page's calls were received and are not answered yet (a command
  // or service running, or one that never answers, such as the exit request).
  int open_calls() const;

  // Any thread: delivers an event to windows with a matching listener. A name that is not a valid
  // event name ends the process.
  void emit(std::string_view event, std::optional<std::string> source_label, Json payload) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

// The 20-character Z85 text of 16 random bytes, or "failed to generate invoke key".
Result<std::string> generate_invoke_key();

}  // namespace ql::host::bridge
