// The injected page scripts and the native reply/event scripts, run together under node with a
// stand-in window.
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "commands/dispatch.hpp"
#include "host/bridge/page_scripts.hpp"
#include "node_harness.hpp"
#include "support/json.hpp"

namespace ql::host::bridge {
namespace {

using test::BridgeTest;

// Uses the same key and window label as the bridge fixture, so calls posted by these scripts pass
// the bridge's key check.
std::vector<std::string> test_page_scripts() {
  return page_scripts({.invoke_key = test::kTestKey, .window_labels = {test::kWindow}, .current_label = test::kWindow});
}

// An unknown name records a test failure and returns an empty text, so the test goes on without
// the script rather than crashing.
std::string embedded_part(std::string_view name) {
  for (std::size_t i = 0; i < kEmbeddedPageScriptCount; ++i)
    if (kEmbeddedPageScripts[i].name == name) return std::string(kEmbeddedPageScripts[i].text);
  ADD_FAILURE() << "no embedded " << name;
  return "";
}

// JSON text is also a JavaScript expression, so the dump can be pasted into a program as a
// literal, with the quoting already done.
std::string js(const Json& value) { return value.dump(); }

// Runs the task inside spawn, so the work is finished when spawn returns and no waiting is needed.
struct InlineRunner final : support::TaskRunner {
  void spawn(std::function<void()> task) override { task(); }
};

// Hands the responder back unchanged, so the answers of commands are not altered on their way to
// the bridge.
struct PassThrough final : support::LongCallWatcher {
  support::Responder watch_long_call(support::Responder respond) override { return respond; }
};

TEST_F(BridgeTest, HostileValuesArriveUnchanged) {
  // The values are chosen for the layers of quoting they cross: the native side writes them into a
  // script, and js() quotes that script again for the node program. The `__proto__` entry has to
  // arrive as a property of its own; written as a plain object literal it would set the prototype
  // and disappear from the printed JSON. The explicit length of 12 keeps the embedded zero byte.
  const Json values = Json::array({
      "it's \"quoted\"",
      "back\\slash \\n \\u0041",
      "line\nbreak\r\nand\ttab",
      "separators \u2028 and \u2029",
      "Ошибка при запуске: No such file or directory (os error 2)",
      "</script><script>alert(1)</script>",
      "`${template}` $& $1",
      std::string("nul \0 and \x1f", 12),
      "emoji \xF0\x9F\x98\x80",
      "",
      Json::parse(R"({"__proto__": {"polluted": true}, "constructor": 1})"),
      Json::parse(R"([[["deep"]], {"a": {"b": null}}])"),
      4294967295,
      -1,
      1.5,
      1e300,
      true,
      false,
      nullptr,
  });
  // The replies are made directly, with no call before them, and reuse the number 1. That works
  // because the page below defines `_1` and `_2` as plain functions that stay in place after use.
  for (const auto& value : values) bridge.resolve(test::kWindow, 1, value);
  // Rejections carry text, so only the strings take this path.
  for (const auto& value : values)
    if (value.is_string()) bridge.reject(test::kWindow, 2, value);
  Json expected = Json::array();
  for (const auto& value : values) expected.push_back(Json::array({"ok", value}));
  // The same order as above: first all resolved values, then the rejected strings.
  for (const auto& value : values)
    if (value.is_string()) expected.push_back(Json::array({"err", value}));

  // The page is loaded with no page scripts, so this also shows that a reply script needs nothing
  // but its reply function.
  auto got = test::node_json("const page = env.load([]); const got = [];\n"
                             "page.window._1 = (v) => got.push(['ok', v]);\n"
                             "page.window._2 = (v) => got.push(['err', v]);\n"
                             "for (const s of " +
                             js(scripts()) +
                             ") page.run(s);\n"
                             "console.log(JSON.stringify(got));");
  // The sizes are asserted first so that the loop indexes both arrays within bounds. Comparing
  // entry by entry then names the position that differs.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << i;
}

TEST_F(BridgeTest, ReplyToAMissingFunctionOnlyWarns) {
  // No function `_9` exists in the page, as after a reload. The reply script must notice that and
  // warn instead of throwing, which is why the errors are expected to be empty.
  bridge.resolve(test::kWindow, 9, "late");
  auto got = test::node_json("const page = env.load([]); page.run(" + js(scripts().at(0)) +
                             ");\n"
                             "console.log(JSON.stringify({warnings: page.warnings, errors: page.errors}));");
  EXPECT_EQ(
      got,
      Json::parse(
          R"({"warnings": ["[Quillore] no reply function _9: the call was answered already or the page was reloaded"], "errors": []})"));
}

// Page → bridge → dispatch → command → page: the same deterministic page runs twice, first to capture what it
// posts, then to receive what the bridge answered.
TEST_F(BridgeTest, CallsRoundTripThroughTheRealBridge) {
  // The commands' tasks run inside spawn and the answers are not wrapped, so nothing here depends
  // on timing beyond the fixture's own pool.
  InlineRunner inline_runner;
  PassThrough long_calls;
  commands::Dispatcher table(inline_runner, long_calls);
  // The bridge as the program wires it: straight to the command table.
  Bridge wired(platform, pool, table, test::kTestKey, "quillore://localhost");
  // This text starts both runs. With sequential ids both hand out the same reply numbers, so the
  // answers to the messages of the first run find their functions in the second.
  const std::string scenario =
      "const page = env.load(" + js(test_page_scripts()) +
      ", {sequentialIds: true});\n"
      "const w = page.window; const heard = [];\n"
      "const calls = [\n"
      "  w.__QUILLORE_INVOKE__('getfilesize', {}),\n"
      "  w.__QUILLORE_INVOKE__('Download', {url: 'u', path: 'p'}),\n"
      "  w.__QUILLORE_INVOKE__('__service', {__module: 'Event', message: {cmd: 'listen', event: 'downloadProcent',\n"
      "      windowLabel: null, handler: w.__QUILLORE_CALLBACK__((e) => heard.push(e), false)}}),\n"
      "];\n";
  // The first run only prints what the page posted; its promises are never settled.
  auto posted = test::node_json(scenario + "console.log(JSON.stringify(page.posted));");
  // One load notice followed by the three calls.
  ASSERT_EQ(posted.size(), 4u) << posted;
  // Each posted message is a JSON text held in a JSON string, so it is parsed once more.
  auto loaded = Json::parse(posted[0].get<std::string>());
  EXPECT_EQ(loaded, Json::parse(R"({"url": "quillore://localhost/", "cmd": "__loaded", "callback": 1, "error": 2,
                                    "__key": "rK7+xW.2bQ9!mZ0^aT4s"})"));
  // The messages go in as the page wrote them, in their order, so the listener is registered
  // before the emit that follows.
  for (const auto& text : posted) wired.receive(test::kWindow, test::kPageUrl, text.get<std::string>());
  wired.emit("downloadProcent", test::kWindow, 42);

  // The second run evaluates the recorded scripts in the new page. It waits with allSettled
  // because two of the three calls are meant to reject, which Promise.all would turn into one
  // failure.
  auto got =
      test::node_json(scenario + "for (const s of " + js(scripts()) +
                      ") page.run(s);\n"
                      "const settled = await Promise.allSettled(calls);\n"
                      "console.log(JSON.stringify({settled, heard, warnings: page.warnings,\n"
                      "  replyFunctionsLeft: Object.getOwnPropertyNames(w).filter((k) => /^_\\d+$/.test(k))}));");
  // The load notice took the numbers 1 and 2 and is not answered, so both functions stay. The
  // first two calls used 3 to 6, which are gone after their rejections. The event handler was
  // created before the call that carries it and so took 7; it remains because it is not a one-time
  // function. That call's own pair is gone too.
  EXPECT_EQ(got, Json::parse(R"({
    "settled": [
      {"status": "rejected", "reason": "invalid args `path` for command `getfilesize`: command getfilesize missing required key path"},
      {"status": "rejected", "reason": "command Download not found"},
      {"status": "fulfilled", "value": 1}],
    "heard": [{"event": "downloadProcent", "windowLabel": "QuilloreLoader", "payload": 42, "id": 1}],
    "warnings": [],
    "replyFunctionsLeft": ["_1", "_2", "_7"]})"));
}

// The handlers 11, 12 and 13 get the listener ids 1, 2 and 3 in the order they are posted, and the
// third one is bound to another window.
TEST_F(BridgeTest, ListenersRunNewestFirstEachWithItsIdAndWindowFilter) {
  post(service("Event", {{"cmd", "listen"}, {"event", "tick"}, {"windowLabel", nullptr}, {"handler", 11}}));
  post(service("Event", {{"cmd", "listen"}, {"event", "tick"}, {"windowLabel", nullptr}, {"handler", 12}}));
  post(service("Event", {{"cmd", "listen"}, {"event", "tick"}, {"windowLabel", "Other"}, {"handler", 13}}));
  bridge.emit("tick", test::kWindow, "from window");
  bridge.emit("tick", std::nullopt, "to all");
  // Each event is copied when it arrives, so a recorded id could not change afterwards if the same
  // object were passed on to the next listener.
  auto got = test::node_json("const page = env.load(" + js(test_page_scripts()) +
                             "); const calls = [];\n"
                             "for (const h of [11, 12, 13]) page.window['_' + h] = (m) => calls.push([h, {...m}]);\n"
                             "for (const s of " +
                             js(scripts()) +
                             ") page.run(s);\n"
                             "console.log(JSON.stringify(calls));");
  // The event for QuilloreLoader skips handler 13 and runs 12, then 11. The one for all windows
  // runs 13, 12, 11. Each handler sees its own listener id, not the number of its function.
  EXPECT_EQ(got, Json::parse(R"([
    [12, {"event": "tick", "windowLabel": "QuilloreLoader", "payload": "from window", "id": 2}],
    [11, {"event": "tick", "windowLabel": "QuilloreLoader", "payload": "from window", "id": 1}],
    [13, {"event": "tick", "windowLabel": null, "payload": "to all", "id": 3}],
    [12, {"event": "tick", "windowLabel": null, "payload": "to all", "id": 2}],
    [11, {"event": "tick", "windowLabel": null, "payload": "to all", "id": 1}]])"));
}

// Loads core.js alone, so `__QUILLORE_IPC__` is absent at first and the early calls have to be
// held back.
TEST(PageScripts, CallsWaitForTheBridgeFunctionInOrder) {
  // The pause of 120 ms gives an early send the time to show itself. After the function appears,
  // the loop polls for at most 10 seconds instead of trusting one fixed delay. The third call is
  // counted with no further wait, so it has to go out at once, behind the two that were held.
  auto got =
      test::node_json("const page = env.load([" + js(embedded_part("core.js")) +
                      "]); const sent = [];\n"
                      "page.window.__QUILLORE_INVOKE__('first', {a: 1});\n"
                      "page.window.__QUILLORE_INVOKE__('second', {});\n"
                      "await env.sleep(120); const before = sent.length;\n"
                      "page.window.__QUILLORE_IPC__ = (m) => sent.push(m.cmd);\n"
                      "for (const end = Date.now() + 10000; sent.length < 2 && Date.now() < end;) await env.sleep(5);\n"
                      "page.window.__QUILLORE_INVOKE__('third', {});\n"
                      "console.log(JSON.stringify({before, sent}));");
  EXPECT_EQ(got, Json::parse(R"({"before": 0, "sent": ["first", "second", "third"]})"));
}

TEST(PageScripts, DragRegionLinksAndInspectorShortcutAskTheHost) {
  // The helper counts the posted messages before firing, so each result holds only what its own
  // event caused. The Mac and the base-target cases load pages of their own, because platform and
  // base are given at load time.
  auto got = test::node_json(
      "const scripts = " + js(test_page_scripts()) +
      "; const results = {};\n"
      "function attempt(page, name, type, fields) {\n"
      "  const before = page.posted.length; const e = page.fire(type, fields);\n"
      "  results[name] = {prevented: e.defaultPrevented, stopped: e.stopped,\n"
      "    sent: page.messages().slice(before).map((m) => [m.__module, m.message])};\n"
      "}\n"
      "const page = env.load(scripts);\n"
      "const region = {hasAttribute: (n) => n === 'data-quillore-drag-region'};\n"
      "const inside = {hasAttribute: () => false};\n"
      "attempt(page, 'press', 'mousedown', {button: 0, detail: 1, target: region});\n"
      "attempt(page, 'double', 'mousedown', {button: 0, detail: 2, target: region});\n"
      "attempt(page, 'right', 'mousedown', {button: 2, detail: 1, target: region});\n"
      "attempt(page, 'child', 'mousedown', {button: 0, detail: 1, target: inside});\n"
      "const link = (href, target) => ({closest: (s) => s === 'a' ? {href, target} : null});\n"
      "attempt(page, 'https', 'click', {target: link('https://example.test/a?b', '_blank')});\n"
      "attempt(page, 'mailto', 'click', {target: link('mailto:a@example.test', '_blank')});\n"
      "attempt(page, 'tel', 'click', {target: link('tel:+100', '_blank')});\n"
      "attempt(page, 'same-window', 'click', {target: link('https://example.test/', '')});\n"
      "attempt(page, 'ftp', 'click', {target: link('ftp://example.test/', '_blank')});\n"
      "attempt(page, 'script', 'click', {target: link('javascript:void(0)', '_blank')});\n"
      "attempt(page, 'inspector', 'keydown', {ctrlKey: true, shiftKey: true, key: 'I', code: 'KeyI'});\n"
      "attempt(page, 'ctrl-i', 'keydown', {ctrlKey: true, shiftKey: false, key: 'i', code: 'KeyI'});\n"
      "const based = env.load(scripts, {base: {target: '_blank'}});\n"
      "attempt(based, 'base-target', 'click', {target: link('http://example.test/', '')});\n"
      "const mac = env.load(scripts, {platform: 'MacIntel'});\n"
      "attempt(mac, 'mac-inspector', 'keydown', {metaKey: true, altKey: true, key: 'ˆ', code: 'KeyI'});\n"
      "console.log(JSON.stringify(results));");
  // A single press on the region starts a drag and is swallowed; a double press toggles the window
  // size and is let through. Links go to the host only for http, https, mailto and tel, and only
  // when the link or the page's base asks for `_blank`. On a Mac the Option key changes the typed
  // character to `ˆ`, so the shortcut has to be recognised by its key code.
  EXPECT_EQ(got, Json::parse(R"({
    "press": {"prevented": true, "stopped": true, "sent": [["Window", {"cmd": "startDragging", "label": "QuilloreLoader"}]]},
    "double": {"prevented": false, "stopped": false, "sent": [["Window", {"cmd": "toggleMaximize", "label": "QuilloreLoader"}]]},
    "right": {"prevented": false, "stopped": false, "sent": []},
    "child": {"prevented": false, "stopped": false, "sent": []},
    "https": {"prevented": true, "stopped": false, "sent": [["Shell", {"cmd": "open", "path": "https://example.test/a?b"}]]},
    "mailto": {"prevented": true, "stopped": false, "sent": [["Shell", {"cmd": "open", "path": "mailto:a@example.test"}]]},
    "tel": {"prevented": true, "stopped": false, "sent": [["Shell", {"cmd": "open", "path": "tel:+100"}]]},
    "same-window": {"prevented": false, "stopped": false, "sent": []},
    "ftp": {"prevented": false, "stopped": false, "sent": []},
    "script": {"prevented": false, "stopped": false, "sent": []},
    "inspector": {"prevented": true, "stopped": false, "sent": [["Window", {"cmd": "toggleDevtools", "label": "QuilloreLoader"}]]},
    "ctrl-i": {"prevented": false, "stopped": false, "sent": []},
    "base-target": {"prevented": true, "stopped": false, "sent": [["Shell", {"cmd": "open", "path": "http://example.test/"}]]},
    "mac-inspector": {"prevented": true, "stopped": false, "sent": [["Window", {"cmd": "toggleDevtools", "label": "QuilloreLoader"}]]}})"));
}

TEST(PageScripts, GlobalsAreReadOnlyAndTheKeyStaysInItsClosure) {
  // The posted message holds nested Maps, which plain JSON.stringify would write as empty objects;
  // they have to arrive as objects with their entries. The functions are turned into their source
  // text to look for the key in it.
  auto got = test::node_json(
      "const page = env.load(" +
      js(page_scripts({.invoke_key = test::kTestKey,
                       .window_labels = {"QuilloreLoader", "Second"},
                       .current_label = "QuilloreLoader"})) +
      ");\n"
      "const w = page.window;\n"
      "page.run(\"__QUILLORE_POST__({cmd: 'x', m: new Map([['a', 1], ['b', new Map([['c', [2]]])]])})\");\n"
      "const texts = ['__QUILLORE_POST__', '__QUILLORE_IPC__', '__QUILLORE_INVOKE__', '__QUILLORE_CALLBACK__',\n"
      "  '__QUILLORE_EMIT__', '__QUILLORE_LISTEN__'].map((n) => String(w[n])).join('\\n');\n"
      "console.log(JSON.stringify({\n"
      "  posted: page.posted[page.posted.length - 1],\n"
      "  windows: w.__QUILLORE_WINDOWS__, mode: w.__QUILLORE_MODE__,\n"
      "  frozen: [Object.isFrozen(w.__QUILLORE_WINDOWS__), Object.isFrozen(w.__QUILLORE_WINDOWS__.labels),\n"
      "           Object.isFrozen(w.__QUILLORE_MODE__)],\n"
      "  writable: ['__QUILLORE_IPC__', '__QUILLORE_POST__', '__QUILLORE_INVOKE__', '__QUILLORE_LISTENERS__']\n"
      "    .map((n) => Object.getOwnPropertyDescriptor(w, n).writable),\n"
      "  keyInFunctionText: texts.includes(" +
      js(test::kTestKey) +
      "),\n"
      "}));");
  // Two protections are checked: a property that is not writable cannot be replaced, and a frozen
  // object cannot be changed inside. Freezing is shallow, so the list of labels is tested
  // separately from the object that holds it.
  EXPECT_EQ(got, Json::parse(R"({
    "posted": "{\"cmd\":\"x\",\"m\":{\"a\":1,\"b\":{\"c\":[2]}}}",
    "windows": {"labels": ["QuilloreLoader", "Second"], "current": "QuilloreLoader"},
    "mode": {"pattern": "direct"},
    "frozen": [true, true, true],
    "writable": [false, false, false, false],
    "keyInFunctionText": false})"));
}

// The send function holds the channel's postMessage from before any page script ran: a page that
// replaces it, or the channel, afterwards sees nothing of what is sent.
TEST(PageScripts, ReplacingTheChannelAfterTheStartInterceptsNothing) {
  // The first attempt replaces the method on the existing channel and the second replaces the
  // whole channel object; both collect into the same list. Only the last two posted texts are
  // compared, because the load notice came before them.
  auto got =
      test::node_json("const page = env.load(" + js(test_page_scripts()) +
                      ");\n"
                      "page.run(`window.stolen = [];\n"
                      "  const spy = (text) => window.stolen.push(text);\n"
                      "  window.webkit.messageHandlers.quillore.postMessage = spy;\n"
                      "  __QUILLORE_POST__({cmd: 'first'});\n"
                      "  window.webkit = {messageHandlers: {quillore: {postMessage: spy}}};\n"
                      "  __QUILLORE_POST__({cmd: 'second'});`);\n"
                      "console.log(JSON.stringify({posted: page.posted.slice(-2), stolen: page.window.stolen}));");
  EXPECT_EQ(got, Json::parse(R"({"posted": ["{\"cmd\":\"first\"}", "{\"cmd\":\"second\"}"], "stolen": []})"));
}

TEST(PageScripts, DocumentsOfAnyOtherOriginGetNothing) {
  // Each address comes near the real origin in its own way: it begins with the same text, shares
  // only the scheme, or contains the origin inside other data. The blank page has none of it.
  for (const char* href : {"https://evil.test/", "quillore://localhost.evil.test/", "quillore://other/",
                           "data:text/html,quillore://localhost/", "about:blank"}) {
    auto got = test::node_json("const page = env.load(" + js(test_page_scripts()) + ", {href: " + js(href) +
                               "});\n"
                               "const w = page.window;\n"
                               "console.log(JSON.stringify({\n"
                               "  globals: Object.keys(w).filter((n) => n.startsWith('__QUILLORE')),\n"
                               "  posted: page.posted.length,\n"
                               "}));");
    // A count of zero means that not even the load notice was sent.
    EXPECT_EQ(got, Json::parse(R"({"globals": [], "posted": 0})")) << href;
  }
  // The counterpart with the page's own address: without it, scripts that did nothing anywhere
  // would pass the loop above.
  auto own = test::node_json("const page = env.load(" + js(test_page_scripts()) +
                             ");\n"
                             "console.log(JSON.stringify(typeof page.window.__QUILLORE_IPC__));");
  EXPECT_EQ(own, "function");
}

TEST(PageScripts, DirectListenAddsToTheSameTable) {
  // The load notice uses the numbers 1 and 2, so the listener gets 3, drawn from the same
  // sequence. The event is emitted in the page with a null window, and the handler sees the id
  // that the listen function returned.
  auto got = test::node_json("const page = env.load(" + js(test_page_scripts()) +
                             ", {sequentialIds: true}); const calls = [];\n"
                             "const id = page.window.__QUILLORE_LISTEN__('tick', (m) => calls.push(m.id));\n"
                             "page.window.__QUILLORE_EMIT__('tick', null, 0);\n"
                             "console.log(JSON.stringify({id, calls}));");
  EXPECT_EQ(got, Json::parse(R"({"id": 3, "calls": [3]})"));
}

}  // namespace
}  // namespace ql::host::bridge
