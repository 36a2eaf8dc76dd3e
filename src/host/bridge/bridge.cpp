/*
 * Receives the text messages a page posts, checks them and sends each to a service handler, the
 * built-in event commands or the command dispatcher. Answers and events travel back as scripts,
 * which evaluate() queues on the main loop. A call passes through receive_guarded(), receive() and
 * route(), and its result returns through answer(), which also lowers the count of open calls. All
 * state lives in a shared Impl, so tasks and message handlers can outlast the Bridge object. The
 * mutex covers the two handler maps, and handlers are copied out before they are run.
 */
#include "host/bridge/bridge.hpp"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "host/bridge/bridge_scripts.hpp"
#include "host/bridge/command_call.hpp"
#include "host/bridge/listeners.hpp"
#include "support/exit_codes.hpp"
#include "support/json_text.hpp"

namespace ql::host::bridge {

namespace {

// Served by serve_event() instead of a registered handler, though the group must still be among
// the offered ones.
constexpr std::string_view kEventGroup = "Event";
constexpr std::string_view kPluginPrefix = "plugin:";

bool served_by(const std::string& document_url, const std::string& origin) {
  if (document_url.compare(0, origin.size(), origin) != 0) return false;
  if (document_url.size() == origin.size()) return true;
  char next = document_url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string not_enabled_text(std::string_view group) {
  return "The `" + std::string(group) + "` module is not enabled. You must enable one of its APIs in the allowlist.";
}

// The extension name of "plugin:{name}|{command}".
std::string plugin_name(std::string_view cmd) {
  // Call only with a `cmd` that starts with the prefix. "plugin:fs|read" gives "fs"; without a "|"
  // the whole remainder is the name.
  auto rest = cmd.substr(kPluginPrefix.size());
  return std::string(rest.substr(0, rest.find('|')));
}

// A window label or null/absent for "all windows".
Result<std::optional<std::string>> read_optional_label(const Json& message, std::string_view name) {
  auto found = message.find(name);
  if (found == message.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) return fail(support::invalid_type_text(*found, "a string or null"));
  return std::optional<std::string>(found->get<std::string>());
}

// A missing or mistyped field keeps the error of read_string_field(); the name check applies only
// to a string that was read.
Result<std::string> read_event_name(const Json& message) {
  auto event = read_string_field(message, "event");
  if (event && !is_valid_event_name(*event))
    return fail("invalid event name `" + *event + "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
  return event;
}

Result<std::uint32_t> read_u32_member(const Json& message, std::string_view name) {
  auto found = message.find(name);
  if (found == message.end()) return fail("missing field `" + std::string(name) + "`");
  return read_u32(*found);
}

// Where the answer of one call goes.
struct ReplyTo {
  std::string label;
  // The page's ids for the two outcomes: answer() uses `callback` for a result and `error` for a
  // failure.
  std::uint32_t callback;
  std::uint32_t error;
};

ReplyTo reply_to(const std::string& label, const CommandCall& call) { return {label, call.callback, call.error}; }

}  // namespace

// The sink of the commands' events too: a command task holds it alive through its responder, so
// it may emit for as long as it runs.
struct Bridge::Impl : support::EventSink, std::enable_shared_from_this<Bridge::Impl> {
  // Held by reference, and a running task can keep this Impl alive after the Bridge is gone, so
  // these three objects must outlive such tasks as well.
  platform::Platform& platform;
  support::TaskRunner& tasks;
  support::CommandDispatcher& commands;
  std::string key;
  std::string origin;
  ListenerRegistry listeners;
  // Guards `services` and `page_events`, which may be registered while messages are being handled.
  std::mutex mutex;
  std::map<std::string, ServiceHandler, std::less<>> services;
  std::map<std::string, std::vector<PageEventHandler>, std::less<>> page_events;
  // Every call received with the right key is answered exactly once, through answer().
  std::atomic<int> open_calls{0};

  Impl(platform::Platform& p, support::TaskRunner& t, support::CommandDispatcher& c, std::string k, std::string o)
      : platform(p), tasks(t), commands(c), key(std::move(k)), origin(std::move(o)) {}

  // Every evaluation goes through the main loop, so evaluations run in the order requested.
  void evaluate(const std::string& label, std::string script) {
    // The label and script are captured by value because they run later, when the caller's strings
    // may no longer exist. The platform is captured by reference and must still be there at that
    // point.
    platform.post_to_main([&target = platform, label, script = std::move(script)] { target.evaluate(label, script); });
  }

  // Call once for each call that receive() counted: a second answer would make the count too low,
  // a missing one would leave it raised. An error text is sent as a JSON string.
  void answer(const ReplyTo& to, const Result<Json>& result) {
    open_calls.fetch_sub(1);
    if (result)
      evaluate(to.label, reply_script(to.callback, *result));
    else
      evaluate(to.label, reply_script(to.error, Json(result.error())));
  }

  // Writes one line and drops the message unless it carries this launch's key.
  bool key_matches(const Json& fields) const {
    auto found = fields.find(kKeyProperty);
    if (found == fields.end()) {
      std::fputs("bridge: dropped a message that carries no invoke key\n", stderr);
      return false;
    }
    // get_ptr() gives null for a value that is not a string, so a key of the wrong type is a
    // mismatch and not an exception.
    const std::string* given = found->get_ptr<const std::string*>();
    // sodium_memcmp() reads the same number of bytes from both sides, so the lengths must be equal
    // before it is called. Its running time does not depend on where the keys differ.
    bool same = given && given->size() == key.size() && sodium_memcmp(given->data(), key.data(), key.size()) == 0;
    if (!same) std::fputs("bridge: dropped a message whose invoke key does not match\n", stderr);
    return same;
  }

  void deliver(const std::string& event, const std::optional<std::string>& source, const Json& payload) {
    // Builds and queues one script for each window the registry names; with no targets, nothing is
    // sent.
    for (const auto& window : listeners.targets(event, source)) evaluate(window, emit_script(event, source, payload));
  }

  void emit(std::string_view event, std::optional<std::string> source_label, Json payload) override;
  void receive(const std::string& label, const std::string& document_url, std::string_view text);
  // receive(), with nothing escaping: it is called from the web view's message callback.
  void receive_guarded(const std::string& label, const std::string& document_url, std::string_view text);
  void route(const CommandCall& call, const CallOrigin& origin);
  void route_service(const CommandCall& call, const CallOrigin& origin, const Json& group);
  Result<Json> serve_event(const Json& message, const CallOrigin& origin);
  void page_emit(const std::string& event, std::optional<std::string> source, Json payload, const CallOrigin& origin);
};

void Bridge::Impl::receive(const std::string& label, const std::string& document_url, std::string_view text) {
  auto call = parse_command_call(text);
  if (!call) {
    // Without a parsed call there are no callback ids to answer to, so the error goes to the
    // page's console.
    evaluate(label, console_error_script(call.error()));
    return;
  }
  if (!key_matches(call->fields)) return;
  // The page-load notice needs no answer: nothing in this program hooks page loads.
  if (call->cmd == kPageLoadCommand) return;
  // Counted only after the returns above, which send no answer and so would never lower the count
  // again.
  open_calls.fetch_add(1);
  CallOrigin call_origin{.window_label = label, .document_url = document_url};
  // The key shows which launch the message belongs to; this checks which document sent it. A
  // refusal is a normal answer, so the page's call fails instead of waiting.
  if (!served_by(document_url, origin)) {
    answer(reply_to(label, *call), fail("refused a call from window `" + label + "`: its document " + document_url +
                                        " was not served by " + origin));
    return;
  }
  route(*call, call_origin);
}

void Bridge::Impl::route(const CommandCall& call, const CallOrigin& origin) {
  // The service property is tested first, so a message that carries it goes to a service whatever
  // its `cmd` says.
  if (auto group = call.fields.find(kServiceProperty); group != call.fields.end()) {
    route_service(call, origin, *group);
    return;
  }
  if (call.cmd.starts_with(kPluginPrefix)) {
    // No plugins are served here; the page gets an error naming the one it asked for.
    answer(reply_to(origin.window_label, call), fail("plugin " + plugin_name(call.cmd) + " not found"));
    return;
  }
  auto to = reply_to(origin.window_label, call);
  // Holds the bridge state alive for as long as the command runs.
  auto respond = [self = shared_from_this(), to](Result<Json> result) { self->answer(to, result); };
  commands.dispatch(call.cmd, call_arguments(call),
                    support::CallContext{.window_label = origin.window_label, .events = *this}, respond);
}

void Bridge::Impl::route_service(const CommandCall& call, const CallOrigin& origin, const Json& group_value) {
  auto to = reply_to(origin.window_label, call);
  if (!group_value.is_string()) {
    answer(to, fail(support::invalid_type_text(group_value, "a string")));
    return;
  }
  auto group = group_value.get<std::string>();
  // Only looked up here. Its absence is reported after the group check, so a group that is not
  // enabled gives that error even when the message is missing too.
  auto message = call.fields.find("message");
  ServiceHandler handler;
  {
    // Copies the handler so that it runs without the lock, which leaves it free to register
    // handlers itself without deadlock.
    std::lock_guard lock(mutex);
    if (auto found = services.find(group); found != services.end()) handler = found->second;
  }
  // Registration alone does not open a group: it must also be in the offered list. An offered
  // group without a handler gets the same refusal, except for the event group.
  bool offered = std::ranges::find(kOfferedServiceGroups, group) != std::end(kOfferedServiceGroups);
  if (!offered || (!handler && group != kEventGroup)) {
    answer(to, fail(not_enabled_text(group)));
  } else if (message == call.fields.end()) {
    answer(to, fail("missing field `message`"));
  } else if (group == kEventGroup) {
    answer(to, serve_event(*message, origin));
  } else {
    try {
      // Takes copies of the message and origin, because the references belong to a call that is
      // gone once receive() returns.
      tasks.spawn([self = shared_from_this(), handler, message = *message, origin, to] {
        Result<Json> result;
        try {
          // An exception from the handler becomes the call's error. The answer is sent after this
          // try block, so a failure while answering cannot lead to a second answer from the catch.
          result = handler(message, origin);
        } catch (const std::exception& error) {
          result = fail(error.what());
        }
        self->answer(to, result);
      });
    } catch (const std::system_error& error) {
      // No thread for the request, which then never runs: answered here, or the page waits for good.
      answer(to, fail(error.what()));
    }
  }
}

// listen / unlisten / emit, answered on the main thread so that a listener is on record before
// the page hears that it is registered.
Result<Json> Bridge::Impl::serve_event(const Json& message, const CallOrigin& origin) {
  if (!message.is_object()) return fail(support::invalid_type_text(message, "a map"));
  auto cmd = TRY(read_string_field(message, "cmd"));
  // Read before the command is examined, so every event command needs a valid event name, and a
  // bad name is reported ahead of an unknown command.
  auto event = TRY(read_event_name(message));
  if (cmd == "listen") {
    auto filter = TRY(read_optional_label(message, "windowLabel"));
    auto handler = TRY(read_u32_member(message, "handler"));
    // The order matters: the listener is recorded, then its script is queued, and the caller
    // queues the reply last. As evaluations keep their order, the page runs the listen script
    // before it learns the id.
    auto id = listeners.add(origin.window_label, event, filter);
    evaluate(origin.window_label, listen_script(event, id, filter, handler));
    return Json(id);
  }
  if (cmd == "unlisten") {
    auto id = TRY(read_u32_member(message, "eventId"));
    listeners.remove(origin.window_label, event, id);
    evaluate(origin.window_label, unlisten_script(event, id));
    return Json(nullptr);
  }
  if (cmd == "emit") {
    // Here the label names the source of the event, while in "listen" the same field is the
    // filter.
    auto source = TRY(read_optional_label(message, "windowLabel"));
    auto payload = message.find("payload");
    // An emit without a payload is delivered as null.
    page_emit(event, source, payload == message.end() ? Json(nullptr) : *payload, origin);
    return Json(nullptr);
  }
  return fail("unknown Event command `" + cmd + "`");
}

// An event from the page reaches the native handlers and every page listener alike.
void Bridge::Impl::page_emit(const std::string& event, std::optional<std::string> source, Json payload,
                             const CallOrigin& origin) {
  std::vector<PageEventHandler> handlers;
  {
    // Taken as a copy, so handlers registered from now on miss this event and the lock is not held
    // while tasks start.
    std::lock_guard lock(mutex);
    if (auto found = page_events.find(event); found != page_events.end()) handlers = found->second;
  }
  for (auto& handler : handlers) {
    try {
      // Each handler gets its own task and its own copy of the payload. They may finish in any
      // order, and the delivery to page listeners below does not wait for them.
      tasks.spawn([handler, payload, origin] {
        try {
          handler(payload, origin);
        } catch (const std::exception& error) {
          std::fprintf(stderr, "bridge: page event handler failed: %s\n", error.what());
        }
      });
    } catch (const std::system_error& error) {
      // The emit is still delivered and answered; only this handler misses it.
      std::fprintf(stderr, "bridge: page event handler could not start: %s\n", error.what());
    }
  }
  deliver(event, source, payload);
}

// For native callers. A page that sends a bad name gets an error from read_event_name(), but here
// a bad name is treated as a programming error and ends the process.
void Bridge::Impl::emit(std::string_view event, std::optional<std::string> source_label, Json payload) {
  if (!is_valid_event_name(event)) {
    // A string_view need not end in NUL, so the length is passed along with the pointer.
    std::fprintf(stderr, "bridge: emit was given an invalid event name `%.*s`\n", static_cast<int>(event.size()),
                 event.data());
    std::abort();
  }
  deliver(std::string(event), source_label, payload);
}

void Bridge::Impl::receive_guarded(const std::string& label, const std::string& document_url, std::string_view text) {
  try {
    receive(label, document_url, text);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bridge: a message could not be handled: %s\n", error.what());
  }
}

Bridge::Bridge(platform::Platform& platform, support::TaskRunner& tasks, support::CommandDispatcher& commands,
               std::string invoke_key, std::string scheme_origin)
    : m_impl(std::make_shared<Impl>(platform, tasks, commands, std::move(invoke_key), std::move(scheme_origin))) {
  // sodium_init() returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  if (sodium_init() < 0) {
    std::fputs("bridge: libsodium could not be initialised\n", stderr);
    platform.quit(support::exit_code::kCannotRun);
  }
}

// A momentary value: tasks may change it at once. A call stops counting when its answer is issued,
// which is before the page has run the reply script.
int Bridge::open_calls() const { return m_impl->open_calls.load(); }

void Bridge::register_service(std::string group, ServiceHandler handler) {
  std::lock_guard lock(m_impl->mutex);
  // A second registration for the same group replaces the first.
  m_impl->services[std::move(group)] = std::move(handler);
}

void Bridge::on_page_event(std::string event, PageEventHandler handler) {
  std::lock_guard lock(m_impl->mutex);
  // Adds to the list, so several handlers can follow the same event and each of them is started.
  m_impl->page_events[std::move(event)].push_back(std::move(handler));
}

void Bridge::receive(const std::string& label, const std::string& document_url, std::string_view text) {
  m_impl->receive_guarded(label, document_url, text);
}

platform::PageMessageHandler Bridge::message_handler() const {
  // Captures the shared state and not `this`, so the web view may keep the handler after the
  // Bridge has been destroyed.
  return [impl = m_impl](const std::string& label, const std::string& document_url, std::string_view text) {
    impl->receive_guarded(label, document_url, text);
  };
}

// Sends a reply directly, without answer(), so open_calls() does not change. Using it for a call
// that receive() counted would leave that call open.
void Bridge::resolve(const std::string& label, std::uint32_t callback, const Json& value) {
  m_impl->evaluate(label, reply_script(callback, value));
}

void Bridge::reject(const std::string& label, std::uint32_t error, const Json& value) {
  m_impl->evaluate(label, reply_script(error, value));
}

void Bridge::emit(std::string_view event, std::optional<std::string> source_label, Json payload) {
  m_impl->emit(event, std::move(source_label), std::move(payload));
}

}  // namespace ql::host::bridge
