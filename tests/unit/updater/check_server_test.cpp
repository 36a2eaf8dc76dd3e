// The update check against a local HTTPS update server: each server answer with the check's
// outcome and the status a notification-mode run sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "build_settings.hpp"
#include "support/json.hpp"
#include "support/test_support.hpp"
#include "support/text.hpp"
#include "unit/updater/updater_fakes.hpp"
#include "updater/check.hpp"

namespace ql::updater {
namespace {

using test::status_event;

// Built from the machine the test runs on, in the form of "linux-x86_64", so that the "static"
// answer has an entry for this platform wherever the test runs.
const std::string kKey = build_target() + "-" + machine_architecture();
// Two members without braces, pasted into the bodies below to make them complete announcements.
const std::string kTarget = R"("url": "https://localhost/q.tar.gz", "signature": "c2ln")";

// One row of the answers table: what the server sends, and what both a direct check and a
// notification-mode run must make of it. The name is also the key in the server's answer file, so
// it must be unique.
struct ServerCase {
  std::string name;  // the first path segment the server answers under
  int status;
  std::string body;
  std::string outcome;  // "install <version>", "keep <version>" or the error text
  std::string event;    // what a notification-mode run sends
  std::string current = "3.4.1";
  Json hostile = Json::object();  // the server's fill/length/trickle settings for this answer
};

// The answer's "@FILL@" standing for `count` times "a".
Json filled(std::size_t count) { return {{"fill", {{"text", "a"}, {"count", count}}}}; }

// The date "null" stands for a JSON null, not for that text; the body is an empty string when the
// release has no notes.
std::string notice(const std::string& version, const std::string& date = "null", const std::string& body = "") {
  return "quillore://update-available " +
         Json{{"version", version}, {"date", date == "null" ? Json() : Json(date)}, {"body", body}}.dump();
}

// Fills in the platform key by replacement, since the raw string it is used on would otherwise
// have to be split around it.
std::string with_key(std::string body) { return support::replace_all(std::move(body), "{key}", kKey); }

const std::string kNoRelease = "Could not fetch a valid release JSON from the remote";
constexpr std::size_t kMib = 1 << 20;

// Builds the same table on each call. The suite setup turns it into the server's answers and
// AnswersTable walks it for the expected results, so both must see equal rows.
std::vector<ServerCase> cases() {
  std::string greater =
      R"({"version": "3.4.2", "notes": "Fixes", "pub_date": "2020-06-22T19:25:57Z", )" + kTarget + "}";
  std::string v_error = "JSON error: invalid version `V3.4.2`: expected the major version number, found `V`";
  // Unlike the reader's messages around it, this one carries no "JSON error: " in front.
  std::string platform_error = "the platform `" + kKey + "` was not found on the response `platforms` object";
  std::string url_error = "JSON error: the `url` field was not set on the updater response";
  std::string signature_error = "JSON error: the `signature` field was not set on the updater response";
  std::string date_error =
      "JSON error: invalid value for `pub_date`: expected `T` and the time of day after the date, found the end of "
      "the text";
  // The whole answer at 1 MiB, or one byte over it (6 bytes of `padded` stand for its fill).
  std::string padded = R"({"version": "3.4.2", "padding": "@FILL@", )" + kTarget + "}";
  std::string too_large = "Updater error: the answer is larger than 1 MiB";
  // The version cap counts the whole text: "3.4.2-" has 6 bytes, so a fill of 250 makes 256 and
  // passes, while 251 makes 257 and fails. A name is measured with its leading v's, or 300 of them
  // before "3.4.2" would be accepted.
  std::string long_version = "JSON error: invalid value for `version`: longer than 256 bytes";
  std::string long_name = "JSON error: invalid value for `name`: longer than 256 bytes";
  std::string long_notes = "JSON error: invalid value for `notes`: longer than 262144 bytes";
  std::string html_error =
      "Updater error: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: "
      "'<'";
  // SemVer ordering ignores build text, yet "3.4.1+1" is expected to install over 3.4.1. For
  // "padded", the 6 bytes of "@FILL@" are replaced, so a fill of kMib - size + 6 gives exactly
  // 1048576 bytes, and one more gives 1048577, which is too large. The 500 answer carries a valid
  // announcement, to show that the status alone decides.
  return {
      {"nocontent", 204, "", "No updates available", test::kUptodate},
      {"equal", 200, R"({"version": "3.4.1", )" + kTarget + "}", "keep 3.4.1", test::kUptodate},
      {"greater", 200, greater, "install 3.4.2", notice("3.4.2", "2020-06-22 19:25:57.0 +00:00:00", "Fixes")},
      {"prerelease", 200, R"({"version": "3.4.2-beta", )" + kTarget + "}", "install 3.4.2-beta", notice("3.4.2-beta")},
      {"oldprerelease", 200, R"({"version": "3.4.1-beta", )" + kTarget + "}", "keep 3.4.1-beta", test::kUptodate},
      {"build", 200, R"({"version": "3.4.1+1", )" + kTarget + "}", "install 3.4.1+1", notice("3.4.1+1")},
      {"v", 200, R"({"version": "v3.4.2", )" + kTarget + "}", "install 3.4.2", notice("3.4.2")},
      {"vv", 200, R"({"version": "vv3.4.2", )" + kTarget + "}", "install 3.4.2", notice("3.4.2")},
      {"capitalv", 200, R"({"version": "V3.4.2", )" + kTarget + "}", v_error, status_event("ERROR", v_error)},
      {"name", 200, R"({"name": "3.4.2", )" + kTarget + "}", "install 3.4.2", notice("3.4.2")},
      {"nameversion", 200, R"({"name": "3.4.2", "version": "3.4.2", )" + kTarget + "}",
       "JSON error: duplicate field `version`", status_event("ERROR", "JSON error: duplicate field `version`")},
      {"static", 200, with_key(R"({"version": "3.4.2", "url": "https://localhost/top", "signature": "top",
                    "platforms": {"{key}": {"url": "https://localhost/s.tar.gz", "signature": "cw=="},
                                  "darwin-x86_64": {"url": "https://localhost/d.tar.gz", "signature": "ZA=="}}})"),
       "install 3.4.2", notice("3.4.2")},
      {"staticmissing", 200,
       R"({"version": "3.4.2", )" + kTarget +
           R"(, "platforms": {"darwin-x86_64": {"url": "https://localhost/d.tar.gz", "signature": "ZA=="}}})",
       platform_error, status_event("ERROR", platform_error)},
      {"nourl", 200, R"({"version": "3.4.2", "signature": "c2ln"})", url_error, status_event("ERROR", url_error)},
      {"nosignature", 200, R"({"version": "3.4.2", "url": "https://localhost/q.tar.gz"})", signature_error,
       status_event("ERROR", signature_error)},
      {"noboth", 200, R"({"version": "3.4.2"})", url_error, status_event("ERROR", url_error)},
      {"baddate", 200, R"({"version": "3.4.2", "pub_date": "2020-06-22", )" + kTarget + "}", date_error,
       status_event("ERROR", date_error)},
      {"nulldate", 200, R"({"version": "3.4.2", "pub_date": null, )" + kTarget + "}", "install 3.4.2", notice("3.4.2")},
      {"notfound", 404, "{}", kNoRelease, status_event("ERROR", kNoRelease)},
      {"servererror", 500, R"({"version": "3.4.2", )" + kTarget + "}", kNoRelease, status_event("ERROR", kNoRelease)},
      {"html", 200, "<html></html>", html_error, status_event("ERROR", html_error)},
      {"plus", 204, "", "No updates available", test::kUptodate, "3.4.1+7"},
      // Hostile answers: bounded, and each one an error the page is told.
      {"padded", 200, padded, "install 3.4.2", notice("3.4.2"), "3.4.1", filled(kMib - padded.size() + 6)},
      {"toolarge", 200, padded, too_large, status_event("ERROR", too_large), "3.4.1", filled(kMib - padded.size() + 7)},
      {"endless",
       200,
       padded,
       too_large,
       status_event("ERROR", too_large),
       "3.4.1",
       {{"fill", {{"text", "a"}, {"count", nullptr}}}, {"length", false}}},
      {"longtag", 200, R"({"version": "3.4.2-@FILL@", )" + kTarget + "}", long_version,
       status_event("ERROR", long_version), "3.4.1", filled(251)},
      {"longbuild", 200, R"({"version": "3.4.2+@FILL@", )" + kTarget + "}", long_version,
       status_event("ERROR", long_version), "3.4.1", filled(251)},
      {"tagatcap", 200, R"({"version": "3.4.2-@FILL@", )" + kTarget + "}", "install 3.4.2-" + std::string(250, 'a'),
       notice("3.4.2-" + std::string(250, 'a')), "3.4.1", filled(250)},
      {"longname",
       200,
       R"({"name": "@FILL@3.4.2", )" + kTarget + "}",
       long_name,
       status_event("ERROR", long_name),
       "3.4.1",
       {{"fill", {{"text", "v"}, {"count", 300}}}}},
      {"longnotes", 200, R"({"version": "3.4.2", "notes": "@FILL@", )" + kTarget + "}", long_notes,
       status_event("ERROR", long_notes), "3.4.1", filled(256 * 1024 + 1)},
      {"notesatcap", 200, R"({"version": "3.4.2", "notes": "@FILL@", )" + kTarget + "}", "install 3.4.2",
       notice("3.4.2", "null", std::string(256 * 1024, 'a')), "3.4.1", filled(256 * 1024)},
  };
}

// A port on 127.0.0.1 that nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 from the zeroed address, which lets the kernel pick a free one;
  // getsockname then tells which.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket was bound but never put into listening, and closing it gives the port back, so a
  // connection to it is refused.
  close(fd);
  return ntohs(address.sin_port);
}

// Runs one server for the whole suite and holds the helpers to query it. The server's record keeps
// growing from test to test, so a test that counts requests has to compare with the count taken at
// its own start.
class UpdateCheckServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = std::make_unique<ql::test::TempDir>();
    Json answers = Json::object();
    for (const auto& c : cases()) {
      answers[c.name] = {{"status", c.status}, {"body", c.body}};
      // Merges the extra settings in beside status and body, at the same level.
      answers[c.name].update(c.hostile);
    }
    // Has to follow the loop, which replaces the whole entry of each case.
    answers["html"]["content_type"] = "text/html";
    // A valid announcement, one byte every 30 ms: complete after about 2.5 s.
    answers["trickle"] = {{"status", 200}, {"body", R"({"version": "3.4.2", )" + kTarget + "}"}, {"trickle", 0.03}};
    // The first part of a valid announcement, then silence for longer than the test's deadline.
    answers["silent"] = {{"status", 200}, {"body", R"({"version": "3.4.2", @FILL@)" + kTarget + "}"}, {"pause", 20}};
    // Written before the server starts, because the server is given this file on its command line.
    ql::test::write_file(*s_dir / "answers.json", answers.dump());
    s_server = std::make_unique<ql::test::ServerProcess>(
        std::vector<std::string>{"python3", (ql::test::source_dir() / "tests/support/update_server.py").string(),
                                 "--keys", ql::test::test_keys_dir().string(), "--answers",
                                 (*s_dir / "answers.json").string(), "--record", (*s_dir / "record.jsonl").string()});
  }
  static void TearDownTestSuite() {
    // The server goes first, as its answers and its record lie in the folder removed next.
    s_server.reset();
    s_dir.reset();
  }

  // The escapes decode to {{target}} and {{current_version}}, the placeholders the check fills in.
  // For "greater" and 3.4.1 the request path becomes /greater/update/<target>/3.4.1.
  static std::string endpoint(const std::string& base, const std::string& name) {
    return base + "/" + name + "/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D";
  }

  static std::vector<Json> recorded() {
    std::vector<Json> out;
    std::string text = ql::test::read_file(*s_dir / "record.jsonl");
    // Takes only lines that end in a newline, so an entry the server is still writing is left for
    // a later call and not parsed in half.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(Json::parse(text.substr(start, end - start)));
    return out;
  }

  // Folds a result into the text form of ServerCase::outcome. A release that is not to be
  // installed is still a success and reads "keep".
  static std::string outcome(const Result<PendingUpdate>& update) {
    if (!update) return update.error();
    return (update->should_install ? "install " : "keep ") + update->version;
  }

  // The status or notice a notification-mode run over `endpoints` sends.
  static std::vector<std::string> notification_events(const std::vector<std::string>& endpoints,
                                                      const std::string& current) {
    UpdaterSettings settings;
    settings.version = current;
    settings.user_agent = user_agent_for(QUILLORE_VERSION_TEXT);
    settings.dialog = false;
    settings.endpoints = endpoints;
    test::RecordingSink sink;
    test::FakeQuestions questions;
    test::FakeInstaller installer;
    test::ThreadPerTask runner;
    Updater updater(
        settings,
        {.sink = sink, .ask_yes_no = questions.ask(), .installer = installer, .restart = [] {}, .tasks = runner});
    updater.on_check_request();
    // The events are read only after this wait, so that the work handed to `runner` has ended and
    // its last event is in.
    updater.wait_idle();
    return sink.events();
  }

  static inline std::unique_ptr<ql::test::TempDir> s_dir;
  static inline std::unique_ptr<ql::test::ServerProcess> s_server;
};

TEST_F(UpdateCheckServer, AnswersTable) {
  const std::vector<ServerCase> table = cases();
  // Earlier tests may have left entries in the shared record; only those after this count belong
  // to the table.
  const std::size_t before = recorded().size();
  for (const auto& c : table) {
    CheckOptions options{.endpoints = {endpoint(s_server->base_url(), c.name)},
                         .current_version = c.current,
                         .user_agent = user_agent_for(QUILLORE_VERSION_TEXT)};
    // Each row makes two requests in a row, one here and one from the notification run below. The
    // count and the row lookup after the loop rest on this order.
    EXPECT_EQ(outcome(check_for_update(options, https_transport())), c.outcome) << c.name;
    EXPECT_EQ(notification_events(options.endpoints, c.current), std::vector<std::string>{c.event}) << c.name;
  }
  // Every request reached the server with the check's headers and the prepared path.
  std::vector<Json> requests = recorded();
  ASSERT_EQ(requests.size(), before + 2 * table.size());
  for (std::size_t i = before; i < requests.size(); ++i) {
    // Two entries belong to each row: the third and fourth new requests, at offsets 2 and 3, both
    // give row 1.
    const ServerCase& c = table[(i - before) / 2];
    // A plus sign in the version has to arrive percent-encoded in the path; only the "plus" row
    // has one.
    std::string version = c.current == "3.4.1+7" ? "3.4.1%2B7" : c.current;
    EXPECT_EQ(requests[i]["path"], "/" + c.name + "/update/" + build_target() + "/" + version) << c.name;
    EXPECT_EQ(requests[i]["accept"], "application/json") << c.name;
    EXPECT_EQ(requests[i]["user_agent"], std::string("quillore-updater/") + QUILLORE_VERSION_TEXT) << c.name;
  }
}

TEST_F(UpdateCheckServer, TrickledAnswerEndsAtTheDeadline) {
  // Each byte comes well within the stall limit; only the whole-answer deadline can end it.
  CheckOptions options{.endpoints = {endpoint(s_server->base_url(), "trickle")},
                       .current_version = "3.4.1",
                       .answer_deadline = std::chrono::milliseconds(1000)};
  // An answer cut off by the deadline counts as a failed endpoint, so the outcome is the general
  // fetch error and not one about time.
  EXPECT_EQ(outcome(check_for_update(options, https_transport())), kNoRelease);
  // The same answer under a long deadline shows that the first failure came from the time limit
  // and not from the body.
  options.answer_deadline = std::chrono::milliseconds(30000);
  EXPECT_EQ(outcome(check_for_update(options, https_transport())), "install 3.4.2") << "the trickle itself is valid";
}

TEST_F(UpdateCheckServer, SilentAnswerIsCutAtTheDeadline) {
  // Nothing arrives after the first part, so only the client's own timeout can end the wait
  // before the stall limit: the check hangs up while the server is still silent.
  CheckOptions options{.endpoints = {endpoint(s_server->base_url(), "silent")},
                       .current_version = "3.4.1",
                       .answer_deadline = std::chrono::milliseconds(1000)};
  EXPECT_EQ(outcome(check_for_update(options, https_transport())), kNoRelease);
  auto hung_up = [](const Json& entry) { return entry.contains("hung_up"); };
  std::vector<Json> requests;
  // The server notes the hang-up in its own time, so the record is read up to 50 times, 100 ms
  // apart. These 5 seconds end well before its pause of 20, so a hang-up found here came during
  // the silence. The assignment in the condition keeps the last reading for the check below.
  for (int i = 0; i < 50 && std::ranges::none_of(requests = recorded(), hung_up); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(std::ranges::any_of(requests, hung_up)) << "the check waited through the server's silence";
}

TEST_F(UpdateCheckServer, StaticFormTakesThePlatformEntry) {
  // This answer also has a url and a signature at the top level, with other values, so the two
  // checks below show which pair was taken.
  CheckOptions options{.endpoints = {endpoint(s_server->base_url(), "static")}, .current_version = "3.4.1"};
  auto update = check_for_update(options, https_transport());
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->download_url, "https://localhost/s.tar.gz");
  EXPECT_EQ(update->signature, "cw==");
}

TEST_F(UpdateCheckServer, UnreachableServer) {
  // A refused connection has to end in the same error as a bad HTTP status, both for a direct
  // check and in the event sent.
  std::vector<std::string> endpoints = {endpoint("https://localhost:" + std::to_string(closed_port()), "greater")};
  CheckOptions options{.endpoints = endpoints, .current_version = "3.4.1"};
  EXPECT_EQ(outcome(check_for_update(options, https_transport())), kNoRelease);
  EXPECT_EQ(notification_events(endpoints, "3.4.1"), std::vector<std::string>{status_event("ERROR", kNoRelease)});
}

TEST_F(UpdateCheckServer, NoContentEndsTheCheckBeforeLaterEndpoints) {
  // The second endpoint would answer with 3.4.2, so both the outcome and the single new request
  // show that a 204 is final and not a failure to skip.
  std::size_t before = recorded().size();
  CheckOptions options{
      .endpoints = {endpoint(s_server->base_url(), "nocontent"), endpoint(s_server->base_url(), "greater")},
      .current_version = "3.4.1"};
  EXPECT_EQ(outcome(check_for_update(options, https_transport())), "No updates available");
  std::vector<Json> requests = recorded();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests.back()["path"], "/nocontent/update/" + build_target() + "/3.4.1");
}

TEST_F(UpdateCheckServer, FailingEndpointsAreSkipped) {
  // The first endpoint refuses the connection and the second answers 500. Neither error may
  // survive once the third one gives a valid release.
  CheckOptions options{
      .endpoints = {endpoint("https://localhost:" + std::to_string(closed_port()), "greater"),
                    endpoint(s_server->base_url(), "servererror"), endpoint(s_server->base_url(), "greater")},
      .current_version = "3.4.1"};
  EXPECT_EQ(outcome(check_for_update(options, https_transport())), "install 3.4.2");
}

}  // namespace
}  // namespace ql::updater
