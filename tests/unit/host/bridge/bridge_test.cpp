/*
 * Posts messages to a Bridge as the page would and checks the scripts it evaluates in reply, along
 * with its stderr lines. A message with a bad form or key is dropped, one from a foreign document
 * is refused, and the rest go to the event service, to a registered service on the pool, to the
 * commands or to a rejection for an unknown name. In the posted calls callback 1 takes results and
 * 2 takes errors. The recorded scripts pile up over a test, so checks look at the last one or at
 * the tail past a remembered count.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "bridge_fixture.hpp"
#include "host/bridge/listeners.hpp"
#include "support/json.hpp"

namespace ql::host::bridge {
namespace {

using test::BridgeTest;

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The text lacks the key as well, yet the missing callback is what gets reported, so the fields
// are parsed before the key is judged. Although an error number is present, no reply goes through
// it; the page gets only a console line.
TEST_F(BridgeTest, MalformedMessageLogsItsParseErrorInThePageOnly) {
  CaptureStderr();
  bridge.receive(test::kWindow, test::kPageUrl, R"({"cmd":"download","error":2})");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(scripts(), std::vector<std::string>{R"(console.error("missing field `callback`");)"});
}

TEST_F(BridgeTest, MessagesWithoutTheRightKeyAreDroppedWithOneLineEach) {
  std::atomic<int> handled{0};
  commands.on_call = [&](auto, auto, auto&, auto) { ++handled; };
  // The keys are, in order: none at all, the right length with the last character changed, one
  // character short, empty, and a number. Only the first gets the line about a missing key; the
  // others count as a mismatch.
  struct Case {
    Json key;  // null: property left out
    std::string line;
  } cases[] = {
      {nullptr, "bridge: dropped a message that carries no invoke key\n"},
      {"rK7+xW.2bQ9!mZ0^aT4t", "bridge: dropped a message whose invoke key does not match\n"},
      {"rK7+xW.2bQ9!mZ0^aT4", "bridge: dropped a message whose invoke key does not match\n"},
      {"", "bridge: dropped a message whose invoke key does not match\n"},
      {5, "bridge: dropped a message whose invoke key does not match\n"},
  };
  for (const auto& c : cases) {
    Json message = call("download");
    // Storing null would leave the property in the message, which is a different case from leaving
    // it out, so it is erased.
    if (c.key.is_null())
      message.erase("__key");
    else
      message["__key"] = c.key;
    CaptureStderr();
    post(message);
    EXPECT_EQ(GetCapturedStderr(), c.line) << c.key;
  }
  // A dropped message is not answered, not even through its error callback, and never reaches the
  // commands.
  EXPECT_EQ(scripts(), std::vector<std::string>{});
  EXPECT_EQ(handled.load(), 0);
}

// The second notice comes from a foreign document. An ordinary call from there would be rejected,
// but the load notice gets neither a reply nor a rejection.
TEST_F(BridgeTest, PageLoadNoticeIsAcceptedAndAnsweredWithNothing) {
  std::atomic<int> handled{0};
  commands.on_call = [&](auto, auto, auto&, auto) { ++handled; };
  post(call("__loaded", {{"url", "quillore://localhost/"}}));
  post(call("__loaded", {{"url", "https://elsewhere.test/"}}), "https://elsewhere.test/");
  EXPECT_EQ(scripts(), std::vector<std::string>{});
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(BridgeTest, CallsFromDocumentsOfOtherOriginsAreRefused) {
  std::vector<std::string> names;
  commands.on_call = [&](std::string_view name, auto, auto&, auto respond) {
    names.emplace_back(name);
    respond(Json(nullptr));
  };
  for (std::string url :
       {"https://evil.test/", "quillore://localhost.evil.test/", "quillore://other/", "about:blank"}) {
    post(call("getfilesize"), url);
    // Unlike a message with a wrong key, a refused call is answered, through its error callback,
    // so the page's call does not stay open.
    EXPECT_EQ(scripts().back(), rejected("refused a call from window `QuilloreLoader`: its document " + url +
                                         " was not served by quillore://localhost"));
  }
  for (std::string url : {"quillore://localhost", "quillore://localhost/index.html?x=1", "quillore://localhost#top"}) {
    post(call("getfilesize"), url);
    EXPECT_EQ(scripts().back(), resolved(nullptr)) << url;
  }
  // The three accepted calls reached the commands; the four refused ones did not.
  EXPECT_EQ(names.size(), 3u);
}

// A plugin's name is what stands between `plugin:` and an optional `|`, so `plugin:updater|check`
// reports `updater`, and a bare `plugin:` reports an empty name, which leaves two spaces in the
// text. A service that is not registered is rejected by its name, and a malformed service call by
// its parse error.
TEST_F(BridgeTest, RoutesServicesExtensionsAndUnknownNamesToTheirRejections) {
  struct Case {
    Json message;
    std::string error;
  } cases[] = {
      {call("plugin:updater|check"), "plugin updater not found"},
      {call("plugin:fs-extra"), "plugin fs-extra not found"},
      {call("plugin:"), "plugin  not found"},
      {service("Nonexistent", {{"cmd", "x"}}),
       "The `Nonexistent` module is not enabled. You must enable one of its APIs in the allowlist."},
      {service("fs", {{"cmd", "x"}}),
       "The `fs` module is not enabled. You must enable one of its APIs in the allowlist."},
      {service("Clipboard", {{"cmd", "readText"}}),
       "The `Clipboard` module is not enabled. You must enable one of its APIs in the allowlist."},
      {call("__service", {{"__module", 5}, {"message", {{"cmd", "x"}}}}),
       "invalid type: integer `5`, expected a string"},
      {call("__service", {{"__module", "Event"}}), "missing field `message`"},
  };
  for (const auto& c : cases) {
    post(c.message);
    EXPECT_EQ(scripts().back(), rejected(c.error)) << c.message;
  }
}

// A command gets its arguments, the calling window and the bridge as the sink of its events; it may
// emit and answer from any thread.
TEST_F(BridgeTest, CommandsGetTheirArgumentsAndEventSinkAndMayAnswerFromAnyThread) {
  // Without a listener an emitted event evaluates no script, and the progress events expected
  // below would be absent.
  post(service("Event", {{"cmd", "listen"}, {"event", "downloadProcent"}, {"handler", 4}}));
  Json seen_args;
  std::string seen_label;
  commands.on_call = [&](std::string_view name, Json args, support::CallContext& context, support::Responder respond) {
    seen_args = args;
    seen_label = context.window_label;
    // The name is copied because a string_view may not outlive the call, while the event sink is
    // captured by reference. Joining before the handler returns keeps that reference valid and
    // fixes the order: progress first, then the answer.
    std::thread([respond, &events = context.events, name = std::string(name)] {
      events.emit("downloadProcent", test::kWindow, 50);
      respond(name == "fails" ? fail("it failed") : Result<Json>(7));
    }).join();
  };
  // Counts the scripts of the listen request, so that the comparison at the end can skip them.
  const auto listened = scripts().size();
  post(call("getfilesize", {{"path", "/tmp/x"}, {"extra", true}}));
  // Only the call's own arguments are left; cmd, callback, error and the key have been taken out.
  // The values are read without waiting for the pool, so this test relies on dispatch running on
  // the thread that calls receive.
  EXPECT_EQ(seen_args, Json::parse(R"({"path":"/tmp/x","extra":true})"));
  EXPECT_EQ(seen_label, "QuilloreLoader");
  post(call("fails"));
  auto all = scripts();
  const std::string progress = emit_script("downloadProcent", test::kWindow, 50);
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(listened), all.end()),
            (std::vector<std::string>{progress, resolved(7), progress, rejected("it failed")}));
}

TEST_F(BridgeTest, RegisteredServiceAnswersFromTheWorkerPool) {
  std::atomic<bool> on_worker{false};
  // Remembered so that the service can tell whether it runs on a different thread from the one
  // that posts.
  auto caller = std::this_thread::get_id();
  bridge.register_service("Os", [&](const Json& message, const CallOrigin& origin) -> Result<Json> {
    // Each request overwrites the flag, so the check at the end speaks for the last one. It is set
    // before the throw, so the throwing request counts too.
    on_worker = std::this_thread::get_id() != caller;
    if (message.at("cmd") == "osType") return Json("Linux");
    // An exception that leaves a service becomes a rejection carrying its text, just like a
    // returned failure, and does not end the worker.
    if (message.at("cmd") == "throws") throw std::runtime_error("service broke");
    return fail("unknown " + message.at("cmd").get<std::string>() + " from " + origin.window_label);
  });
  post(service("Os", {{"cmd", "osType"}}));
  EXPECT_EQ(scripts().back(), resolved("Linux"));
  post(service("Os", {{"cmd", "platform"}}));
  EXPECT_EQ(scripts().back(), rejected("unknown platform from QuilloreLoader"));
  post(service("Os", {{"cmd", "throws"}}));
  EXPECT_EQ(scripts().back(), rejected("service broke"));
  EXPECT_TRUE(on_worker.load());
}

// A pool with no thread to be had refuses every task. A service request is then answered with that
// failure, and an emit is still answered, so no call is left open and the page never waits for good.
TEST(BridgeWithoutThreads, EveryCallIsStillAnsweredOnce) {
  struct NoThreads final : support::TaskRunner {
    void spawn(std::function<void()>) override {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  } no_threads;
  // The wording of a system error depends on the C library, so the expected text is taken from the
  // same error code that spawn throws.
  const std::string refusal = std::make_error_code(std::errc::resource_unavailable_try_again).message();
  test::RecordingPlatform platform;
  test::FakeCommands commands;
  Bridge bridge(platform, no_threads, commands, test::kTestKey, "quillore://localhost");
  bridge.register_service("Os", [](const Json&, const CallOrigin&) -> Result<Json> { return Json("Linux"); });
  bridge.on_page_event("quillore://update", [](const Json&, const CallOrigin&) {});
  // A service call as the page posts it: callback 1, error 2 and the key.
  const auto post = [&](const std::string& group, const Json& message) {
    const Json call = {{"cmd", "__service"},      {"callback", 1},     {"error", 2},
                       {"__key", test::kTestKey}, {"__module", group}, {"message", message}};
    bridge.receive(test::kWindow, test::kPageUrl, call.dump());
  };
  post("Os", {{"cmd", "osType"}});
  // Capture begins only now: the service request before it reports its failure to the page, while
  // the emit that follows reports its own on stderr.
  CaptureStderr();
  post("Event", {{"cmd", "emit"}, {"event", "quillore://update"}});
  EXPECT_EQ(GetCapturedStderr(), "bridge: page event handler could not start: " + refusal + "\n");
  std::vector<std::string> scripts;
  // There is no pool to wait for here, so the scripts are read straight from the platform.
  for (auto& entry : platform.scripts()) scripts.push_back(entry.substr(entry.find(": ") + 2));
  // The service request ends on error callback 2 with the refusal. The emit resolves with null on
  // callback 1, although its native handler could not start.
  EXPECT_EQ(scripts, (std::vector<std::string>{reply_script(2, Json(refusal)), reply_script(1, nullptr)}));
  EXPECT_EQ(bridge.open_calls(), 0);
}

// The registering script has to run before the reply, so that the page never holds the id of a
// listener it has not yet got. Ids start at 1, and a null windowLabel means no window filter.
TEST_F(BridgeTest, ListenRegistersInThePageBeforeAnsweringTheListenerId) {
  post(service("Event", {{"cmd", "listen"}, {"event", "downloadProcent"}, {"windowLabel", nullptr}, {"handler", 77}}));
  EXPECT_EQ(scripts(), (std::vector<std::string>{listen_script("downloadProcent", 1, std::nullopt, 77), resolved(1)}));
}

TEST_F(BridgeTest, EventsReachOnlyWindowsWithAMatchingListener) {
  // Nobody listens yet, so nothing is evaluated in the page.
  bridge.emit("downloadProcent", test::kWindow, 5);
  EXPECT_EQ(scripts(), std::vector<std::string>{});

  post(service("Event", {{"cmd", "listen"}, {"event", "only-other"}, {"windowLabel", "Other"}, {"handler", 3}}));
  post(service("Event", {{"cmd", "listen"}, {"event", "downloadProcent"}, {"handler", 4}}));
  auto before = scripts().size();
  // The listener is bound to the window `Other`, so an event for QuilloreLoader passes it by. The
  // later emit without a window reaches it, which makes two scripts out of three emits.
  bridge.emit("only-other", test::kWindow, 1);
  bridge.emit("downloadProcent", test::kWindow, 5);
  bridge.emit("only-other", std::nullopt, 2);
  auto after = scripts();
  EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end()),
            (std::vector<std::string>{emit_script("downloadProcent", test::kWindow, 5),
                                      emit_script("only-other", std::nullopt, 2)}));
}

TEST_F(BridgeTest, UnlistenStopsDelivery) {
  post(service("Event", {{"cmd", "listen"}, {"event", "tick"}, {"handler", 4}}));
  // The id is written out because the first listener of a new bridge gets 1. The listed scripts
  // end with the answer to this request; a delivery by the emit that follows would show up as a
  // fifth.
  post(service("Event", {{"cmd", "unlisten"}, {"event", "tick"}, {"eventId", 1}}));
  bridge.emit("tick", std::nullopt, 1);
  EXPECT_EQ(scripts(), (std::vector<std::string>{listen_script("tick", 1, std::nullopt, 4), resolved(1),
                                                 unlisten_script("tick", 1), resolved(nullptr)}));
}

TEST_F(BridgeTest, PageEmitReachesNativeHandlersAndPageListeners) {
  // Native handlers run on the pool, so the list they write to is guarded.
  std::mutex mutex;
  std::vector<Json> heard;
  bridge.on_page_event("quillore://update", [&](const Json& payload, const CallOrigin& origin) {
    std::lock_guard lock(mutex);
    heard.push_back(Json::array({payload, origin.window_label}));
  });
  post(service("Event", {{"cmd", "listen"}, {"event", "quillore://update"}, {"handler", 9}}));
  post(service(
      "Event",
      {{"cmd", "emit"}, {"event", "quillore://update"}, {"windowLabel", test::kWindow}, {"payload", {{"a", 1}}}}));
  // Reading the scripts waits for the pool, so the handler has finished by the time the list is
  // compared. The first two entries belong to the listen request and are skipped.
  auto all = scripts();
  EXPECT_EQ(std::vector<std::string>(all.begin() + 2, all.end()),
            (std::vector<std::string>{emit_script("quillore://update", test::kWindow, {{"a", 1}}), resolved(nullptr)}));
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, std::vector<Json>{Json::array({Json{{"a", 1}}, "QuilloreLoader"})});
}

// Bad requests from the page are answered with an error and the bridge carries on; contrast the
// native emit, where a bad event name ends the process. Besides bad names and missing fields, the
// cases cover a negative handler, a windowLabel that is neither string nor null, and a message
// that is no object.
TEST_F(BridgeTest, EventServiceRefusesBadRequests) {
  struct Case {
    Json message;
    std::string error;
  } cases[] = {
      {{{"cmd", "listen"}, {"event", "has space"}, {"handler", 1}},
       "invalid event name `has space`: only letters, digits, `-`, `/`, `:` and `_` are allowed"},
      {{{"cmd", "emit"}, {"event", ""}},
       "invalid event name ``: only letters, digits, `-`, `/`, `:` and `_` are allowed"},
      {{{"cmd", "listen"}, {"handler", 1}}, "missing field `event`"},
      {{{"cmd", "listen"}, {"event", "e"}}, "missing field `handler`"},
      {{{"cmd", "listen"}, {"event", "e"}, {"handler", -4}}, "invalid value: integer `-4`, expected u32"},
      {{{"cmd", "listen"}, {"event", "e"}, {"handler", 1}, {"windowLabel", 3}},
       "invalid type: integer `3`, expected a string or null"},
      {{{"cmd", "unlisten"}, {"event", "e"}}, "missing field `eventId`"},
      {{{"cmd", "once"}, {"event", "e"}}, "unknown Event command `once`"},
      {{{"event", "e"}}, "missing field `cmd`"},
      {Json::array({1}), "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    post(service("Event", c.message));
    EXPECT_EQ(scripts().back(), rejected(c.error)) << c.message;
  }
}

TEST(BridgeEmitDeathTest, InvalidEventNameEndsTheProcess) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a
  // plain fork, which matters in a process that may have pool threads. The bridge and its pool are
  // built inside the statement, so they exist only in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        test::RecordingPlatform platform;
        support::ThreadPool pool;
        test::FakeCommands commands;
        Bridge bridge(platform, pool, commands, test::kTestKey, "quillore://localhost");
        bridge.emit("download procent", std::nullopt, 1);
      },
      "bridge: emit was given an invalid event name `download procent`");
}

// Letters and digits of other scripts count, while an emoji is neither. Byte sequences that are
// not well-formed UTF-8 are refused too: a lone or cut-off sequence, a surrogate, and a value past
// U+10FFFF. `\xC0\xAF` and `\xE0\x80\xAF` are overlong forms of `/`, which is an allowed
// character, so a lenient decoder would accept them.
TEST(EventName, FollowsTheLettersDigitsAndPunctuationRule) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"downloadProcent", true},
      {"quillore://update-status", true},
      {"a_b:c/d-e", true},
      {"загрузка", true},
      {"進捗", true},
      {"٣", true},
      {"", false},
      {"has space", false},
      {"dot.name", false},
      {"tab\t", false},
      {"smile\xF0\x9F\x98\x80", false},
      {"\xff", false},
      {"\xC0\xAF", false},
      {"\xE0\x80", false},
      {"a\"b", false},
      {"\xE0\x80\xAF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_event_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace ql::host::bridge
