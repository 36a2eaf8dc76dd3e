/*
 * Takes the Updater through whole runs with fake parts and compares the events it sends, the
 * questions it asks and the installations it starts. Harness builds one Updater over a canned
 * server answer; a test calls start, on_check_request or on_install_request and reads the result
 * through events(), which waits for the tasks first. In dialog mode one run leads from the check
 * over the questions to the restart, while in notification mode a check only sends a notice and
 * arms the installation for a later request. Tasks run on other threads, so a test that needs one
 * step finished before the next has to call wait_idle between them.
 */
#include "updater/flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include "unit/updater/updater_fakes.hpp"

namespace ql::updater {
namespace {

using test::kUptodate;
using test::status_event;

// The half second and the +02:00 offset are there to show that the notice keeps both and does not
// convert the time to UTC.
const UpdateResponse kOffer{200, R"({"version": "3.4.2", "notes": "Faster start",
    "pub_date": "2020-06-22T19:25:57.5+02:00", "url": "https://h/new.tar.gz", "signature": "c2ln"})"};
// A question is recorded as its title, a bar and its text. The release notes at the end are the
// notes of kOffer.
const std::string kQuestion =
    "A new version of Quillore Loader is available! |Quillore Loader 3.4.2 is now available -- you have 3.4.1.\n\n"
    "Would you like to install it now?\n\nRelease Notes:\nFaster start";
const std::string kRestartQuestion =
    "Ready to Restart|The installation was successful, do you want to restart the application now?";
const std::string kNotice =
    R"(quillore://update-available {"body":"Faster start","date":"2020-06-22 19:25:57.5 +02:00:00","version":"3.4.2"})";
// The fake download has 7 bytes in pieces of 3 and 4: chunkLength is the size of one piece, not a
// running total. DOWNLOADED comes before the result of the installation is known, so these events
// also precede a failure.
const std::vector<std::string> kDownloadEvents = {
    R"(quillore://update-download-progress {"chunkLength":3,"contentLength":7})",
    R"(quillore://update-download-progress {"chunkLength":4,"contentLength":7})",
    status_event("DOWNLOADED"),
};

// The first list is taken by value because it is extended and returned, which also lets calls be
// nested.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

enum class Mode { dialog, notification };

// One Updater over a canned server answer, with every part recorded. The runner is declared after
// the fakes so that its threads are joined before they go.
struct Harness {
  // With the defaults the installation succeeds, the installer reports that it is ready, and no
  // answer to a question is prepared.
  Harness(Mode mode, UpdateResponse answer, Status install_result = {}, std::deque<bool> answers = {},
          Status ready = {})
      : questions(std::move(answers)),
        installer(std::move(install_result), std::move(ready)),
        answer(std::move(answer)) {
    settings.product_name = "Quillore Loader";
    settings.version = "3.4.1";
    settings.dialog = mode == Mode::dialog;
    settings.endpoints = {"https://h/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D"};
    updater = std::make_unique<Updater>(
        settings, UpdaterParts{.sink = sink,
                               .ask_yes_no = questions.ask(),
                               .installer = installer,
                               .restart = [this] { ++restarts; },
                               .tasks = runner,
                               .transport = [this](const UpdateRequest&) -> Result<UpdateResponse> {
                                 // Counted before trap can throw, so a check that ends in an
                                 // exception is counted too.
                                 ++checks;
                                 if (trap) trap();
                                 // The member is named through this because plain answer would
                                 // mean the constructor's parameter, which has been moved from and
                                 // is gone when a check runs. Reading the member at each call lets
                                 // a test change the answer between checks.
                                 return this->answer;
                               },
                               .log =
                                   [this](const std::string& line) {
                                     // Lines can be logged from a task's thread. Tests read log
                                     // without the lock, so they must wait for idle first.
                                     std::lock_guard lock(log_mutex);
                                     log.push_back(line);
                                   }});
  }
  std::vector<std::string> events() {
    // Without the wait the list could be read while a run is still adding to it.
    updater->wait_idle();
    return sink.events();
  }

  // Kept as a member so that a test can change it and build another Updater from it.
  UpdaterSettings settings;
  test::RecordingSink sink;
  test::FakeQuestions questions;
  test::FakeInstaller installer;
  // Atomic, as these counters are raised on task threads and read by the test.
  std::atomic<int> restarts = 0;
  std::atomic<int> checks = 0;
  UpdateResponse answer;       // changed only while no task runs
  std::function<void()> trap;  // runs inside each check; may throw
  std::mutex log_mutex;
  std::vector<std::string> log;
  test::ThreadPerTask runner;
  // Declared last and so destroyed first, while the runner and the fakes it was built on still
  // exist.
  std::unique_ptr<Updater> updater;
};

// An equal version is not newer, and neither is 3.4.1-rc.1, since a pre-release orders before its
// release. A failed check sends its error text instead, and it too leads to no question.
TEST(UpdateFlowDialog, WithoutANewerBuildNobodyIsAsked) {
  struct Case {
    UpdateResponse answer;
    std::string event;
  } cases[] = {
      {{204, ""}, kUptodate},
      {{200, R"({"version": "3.4.1", "url": "https://h/a", "signature": "s"})"}, kUptodate},
      {{200, R"({"version": "3.4.1-rc.1", "url": "https://h/a", "signature": "s"})"}, kUptodate},
      {{500, ""}, status_event("ERROR", "Could not fetch a valid release JSON from the remote")},
      {{200, R"({"version": "x"})"},
       status_event("ERROR", "JSON error: invalid version `x`: expected the major version number, found `x`")},
  };
  for (const auto& c : cases) {
    Harness h(Mode::dialog, c.answer);
    h.updater->start();
    EXPECT_EQ(h.events(), std::vector<std::string>{c.event}) << c.answer.body;
    EXPECT_TRUE(h.questions.asked().empty());
    EXPECT_TRUE(h.installer.installed().empty());
  }
}

TEST(UpdateFlowDialog, DeclinedInstallSendsUpToDate) {
  // Prepared answers are used in the order of the questions, so the single false declines the
  // installation.
  Harness h(Mode::dialog, kOffer, {}, {false});
  h.updater->start();
  EXPECT_EQ(h.events(), std::vector<std::string>{kUptodate});
  EXPECT_EQ(h.questions.asked(), std::vector<std::string>{kQuestion});
  EXPECT_TRUE(h.installer.installed().empty());
}

TEST(UpdateFlowDialog, AcceptedInstallThenRestart) {
  Harness h(Mode::dialog, kOffer, {}, {true, true});
  // In dialog mode a request from the page leads through the same run as start().
  h.updater->on_check_request();
  // The fake restart returns, as a failed relaunch would: the page is then told to go on.
  EXPECT_EQ(h.events(), concat(kDownloadEvents, {status_event("DONE"), kUptodate}));
  EXPECT_EQ(h.questions.asked(), (std::vector<std::string>{kQuestion, kRestartQuestion}));
  EXPECT_EQ(h.installer.installed(), std::vector<std::string>{"3.4.2 https://h/new.tar.gz"});
  EXPECT_EQ(h.restarts, 1);
}

TEST(UpdateFlowDialog, DeclinedRestartSendsUpToDateAfterDone) {
  Harness h(Mode::dialog, kOffer, {}, {true, false});
  h.updater->start();
  EXPECT_EQ(h.events(), concat(kDownloadEvents, {status_event("DONE"), kUptodate}));
  // The events are the same as after a restart that returned, so only this counter tells the two
  // apart.
  EXPECT_EQ(h.restarts, 0);
}

TEST(UpdateFlowDialog, FailedInstallSendsTheError) {
  // One answer is enough: after a failed installation ERROR takes the place of DONE and the
  // restart question is not asked.
  Harness h(Mode::dialog, kOffer, fail("Verify signature error: The signature verification failed"), {true});
  h.updater->start();
  EXPECT_EQ(h.events(), concat(kDownloadEvents,
                               {status_event("ERROR", "Verify signature error: The signature verification failed")}));
  EXPECT_EQ(h.questions.asked(), std::vector<std::string>{kQuestion});
  EXPECT_EQ(h.restarts, 0);
}

TEST(UpdateFlowDialog, RequestDuringARunJoinsIt) {
  Harness h(Mode::dialog, kOffer, {}, {true, false});
  h.questions.hold();
  h.updater->start();
  // Waits until the run stands at the open question, so that both requests below arrive in the
  // middle of it.
  h.questions.wait_for_questions(1);
  h.updater->on_check_request();  // while the install question is open
  h.updater->on_check_request();
  h.questions.release();
  EXPECT_EQ(h.events(), concat(kDownloadEvents, {status_event("DONE"), kUptodate}));
  // Three calls but one check: the two requests started no run of their own and sent no events.
  EXPECT_EQ(h.checks, 1);
  EXPECT_EQ(h.questions.asked(), (std::vector<std::string>{kQuestion, kRestartQuestion}));
  EXPECT_EQ(h.installer.installed().size(), 1u);
}

TEST(UpdateFlowDialog, AVersionIsAskedAboutOncePerProcess) {
  // The page's request arrives after the player declined at start-up: its check finds the same
  // version and must not ask again; a newer announcement is asked about.
  Harness h(Mode::dialog, kOffer, {}, {false, false});
  h.updater->start();
  // A request made during the first run would join it, and there would be no second check to look
  // at.
  h.updater->wait_idle();
  h.updater->on_check_request();
  h.updater->wait_idle();
  h.answer.body = R"({"version": "3.4.3", "url": "https://h/a", "signature": "s"})";
  h.updater->on_check_request();
  // Each run ends with the same event: the first was declined, the second found a version already
  // asked about, the third was declined again. Only the questions below tell them apart.
  EXPECT_EQ(h.events(), (std::vector<std::string>{kUptodate, kUptodate, kUptodate}));
  EXPECT_EQ(h.checks, 3);
  ASSERT_EQ(h.questions.asked().size(), 2u);
  EXPECT_EQ(h.questions.asked()[0], kQuestion);
  EXPECT_TRUE(h.questions.asked()[1].find("3.4.3 is now available") != std::string::npos) << h.questions.asked()[1];
}

TEST(UpdateFlow, AnUpdateThatCannotBeInstalledHereIsNeverOffered) {
  const std::string reason =
      "Updater error: /usr/bin is not the loader's application bundle: its name does not end in .app";
  for (Mode mode : {Mode::dialog, Mode::notification}) {
    // Both answers are yes, so if a question were asked, an installation would follow and show up
    // below. The last argument is what makes the installer report that it cannot install here.
    Harness h(mode, kOffer, {}, {true, true}, fail(reason));
    h.updater->on_check_request();
    EXPECT_EQ(h.events(), std::vector<std::string>{kUptodate});
    EXPECT_TRUE(h.questions.asked().empty());
    EXPECT_TRUE(h.installer.installed().empty());
    // The reason goes to the log only; the page is told that it is up to date.
    EXPECT_EQ(h.log, std::vector<std::string>{"updater: 3.4.2 is not offered: " + reason});
    h.updater->on_install_request();  // nothing was armed
    EXPECT_EQ(h.events().back(), status_event("ERROR", std::string(kNothingToInstall)));
  }
}

// Whatever throws inside a run ends it with ERROR, and the next request starts a new run.
TEST(UpdateFlow, AnExceptionEndsTheRunWithAnError) {
  // The text is what() of the exception, whose wording is left to the standard library.
  const auto bad_alloc = status_event("ERROR", "Updater error: std::bad_alloc");
  struct Case {
    const char* where;
    // The events up to the throw. The later the step, the more of them there are: the restart row
    // already has DONE, as the installation itself succeeded.
    std::vector<std::string> events;
  } cases[] = {
      {"check", {bad_alloc}},
      {"install", concat(kDownloadEvents, {bad_alloc})},
      {"restart", concat(kDownloadEvents, {status_event("DONE"), bad_alloc})},
  };
  for (const auto& c : cases) {
    Harness h(Mode::dialog, kOffer, {}, {true, true});
    const std::string where = c.where;
    auto thrower = [] { throw std::bad_alloc(); };
    if (where == "check") h.trap = thrower;
    if (where == "install") h.installer.after_download = thrower;
    // The restart function is handed over at construction, so this row needs an Updater of its
    // own. The other two rows throw through hooks that the harness already has.
    if (where == "restart")
      h.updater = std::make_unique<Updater>(
          h.settings, UpdaterParts{.sink = h.sink,
                                   .ask_yes_no = h.questions.ask(),
                                   .installer = h.installer,
                                   .restart = thrower,
                                   .tasks = h.runner,
                                   .transport = [&h](const UpdateRequest&) { return Result<UpdateResponse>(h.answer); },
                                   .log = [](const std::string&) {}});
    h.questions.hold();
    h.updater->start();
    // A check that throws does not get as far as a question, so that row waits for none.
    h.questions.wait_for_questions(where == "check" ? 0 : 1);
    h.updater->on_check_request();  // joins the run under way, or starts one after it ended
    h.questions.release();
    auto events = h.events();
    // Only the beginning is compared. If the first run had already ended, the request above
    // started another one, whose events follow.
    ASSERT_GE(events.size(), c.events.size()) << c.where;
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + static_cast<long>(c.events.size())), c.events)
        << c.where;
    // events() has waited for idle, so no task is using the hooks while they are cleared.
    h.trap = nullptr;
    h.installer.after_download = nullptr;
    const auto before = events.size();
    h.updater->on_check_request();
    // It does not matter how this run ends, only that it sends something. If the first run still
    // counted as under way, the request would join it and nothing would be added.
    EXPECT_GT(h.events().size(), before) << c.where << ": the run's flag was not released";
  }
}

TEST(UpdateFlow, ATaskThatCannotStartEndsTheRunWithAnError) {
  // A runner out of threads, as std::thread reports it.
  struct Refusing final : support::TaskRunner {
    int refused = 0;
    // Throws on the thread that calls spawn, so the Updater has to catch it inside start() or
    // on_check_request(); an exception let out would fail the test there.
    void spawn(std::function<void()>) override {
      ++refused;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  } refusing;
  Harness h(Mode::dialog, kOffer);
  // No transport is given, as spawn refuses before a check could run.
  h.updater = std::make_unique<Updater>(h.settings, UpdaterParts{.sink = h.sink,
                                                                 .ask_yes_no = h.questions.ask(),
                                                                 .installer = h.installer,
                                                                 .restart = [] {},
                                                                 .tasks = refusing,
                                                                 .log = [](const std::string&) {}});
  h.updater->start();
  h.updater->on_check_request();
  EXPECT_EQ(refusing.refused, 2) << "the first refusal released the run";
  const auto error = status_event(
      "ERROR", "Updater error: " + std::make_error_code(std::errc::resource_unavailable_try_again).message());
  EXPECT_EQ(h.events(), (std::vector<std::string>{error, error}));
}

TEST(UpdateFlowNotification, AnExceptionInTheInstallationEndsItWithAnError) {
  Harness h(Mode::notification, kOffer);
  // Runs after the download events have been sent, which is why they come before the error below.
  h.installer.after_download = [] { throw std::runtime_error("disk on fire"); };
  h.updater->on_check_request();
  // The check must have ended, as it is what arms the installation; an earlier request could find
  // nothing to install.
  h.updater->wait_idle();
  h.updater->on_install_request();
  h.updater->wait_idle();
  h.updater->on_install_request();  // not joined to a run that never ends
  // The first request used up the armed update even though it failed, so the second is told that
  // there is nothing to install. Another check would be needed to arm it again.
  EXPECT_EQ(h.events(), concat(concat({kNotice, status_event("PENDING")}, kDownloadEvents),
                               {status_event("ERROR", "Updater error: disk on fire"),
                                status_event("ERROR", std::string(kNothingToInstall))}));
}

TEST(UpdateFlowNotification, StartDoesNothingAndACheckSendsTheNotice) {
  Harness h(Mode::notification, kOffer);
  h.updater->start();
  h.updater->wait_idle();
  // In this mode start() does not even ask the server; the first check waits for a request.
  EXPECT_EQ(h.checks, 0);
  h.updater->on_check_request();
  EXPECT_EQ(h.events(), std::vector<std::string>{kNotice});
  EXPECT_TRUE(h.questions.asked().empty());
  EXPECT_TRUE(h.installer.installed().empty());
}

TEST(UpdateFlowNotification, NoticeWithoutNotesOrDate) {
  // Missing notes become an empty string but a missing date becomes null, so the page finds all
  // three keys either way. The v of v3.5.0 is dropped here as well.
  Harness h(Mode::notification, {200, R"({"version": "v3.5.0", "url": "https://h/a", "signature": "s"})"});
  h.updater->on_check_request();
  EXPECT_EQ(h.events(),
            std::vector<std::string>{R"(quillore://update-available {"body":"","date":null,"version":"3.5.0"})"});
}

TEST(UpdateFlowNotification, InstallRequestRunsTheArmedInstallationOnce) {
  Harness h(Mode::notification, kOffer);
  h.updater->on_check_request();
  h.updater->wait_idle();
  h.updater->on_install_request();
  // While the installation runs, a second request would join it and get no answer of its own.
  h.updater->wait_idle();
  h.updater->on_install_request();  // disarmed by the first
  EXPECT_EQ(h.events(), concat(concat({kNotice, status_event("PENDING")}, kDownloadEvents),
                               {status_event("DONE"), status_event("ERROR", std::string(kNothingToInstall))}));
  EXPECT_EQ(h.installer.installed(), std::vector<std::string>{"3.4.2 https://h/new.tar.gz"});
  // After DONE this flow neither asks about a restart nor performs one, unlike the dialog.
  EXPECT_EQ(h.restarts, 0);
}

TEST(UpdateFlowNotification, FailedInstallSendsTheError) {
  Harness h(Mode::notification, kOffer, fail("Network error: Download request failed with status: 404 Not Found"));
  h.updater->on_check_request();
  h.updater->wait_idle();
  h.updater->on_install_request();
  // The installer's error text reaches the page unchanged, after the PENDING that acknowledged the
  // request.
  EXPECT_EQ(h.events(),
            concat(concat({kNotice, status_event("PENDING")}, kDownloadEvents),
                   {status_event("ERROR", "Network error: Download request failed with status: 404 Not Found")}));
}

TEST(UpdateFlowNotification, InstallRequestDuringAnInstallationJoinsIt) {
  Harness h(Mode::notification, kOffer);
  h.updater->on_check_request();
  h.updater->wait_idle();
  // Must come before the request, or the installation could be over before the second request
  // arrives.
  h.installer.hold();
  h.updater->on_install_request();
  h.installer.wait_for_installs(1);
  h.updater->on_install_request();
  h.installer.release();
  // There is a single PENDING, so the joined request sent nothing and was not refused with an
  // error either.
  EXPECT_EQ(h.events(), concat(concat({kNotice, status_event("PENDING")}, kDownloadEvents), {status_event("DONE")}));
  EXPECT_EQ(h.installer.installed().size(), 1u);
}

TEST(UpdateFlowNotification, UpToDateArmsNothing) {
  Harness h(Mode::notification, {204, ""});
  h.updater->on_check_request();
  h.updater->wait_idle();
  // An answer of 204 left no installation armed, so the request gets an error event rather than
  // silence.
  h.updater->on_install_request();
  EXPECT_EQ(h.events(), (std::vector<std::string>{kUptodate, status_event("ERROR", std::string(kNothingToInstall))}));
}

TEST(UpdateFlow, DisabledUpdaterDoesNothing) {
  for (Mode mode : {Mode::dialog, Mode::notification}) {
    Harness h(mode, kOffer, {}, {true, true});
    h.settings.enabled = false;
    // The harness built its Updater while the setting still had its default, so another is made
    // from the changed settings. It gets no transport or log, since none of the three calls should
    // reach them.
    h.updater = std::make_unique<Updater>(h.settings, UpdaterParts{.sink = h.sink,
                                                                   .ask_yes_no = h.questions.ask(),
                                                                   .installer = h.installer,
                                                                   .restart = [] {},
                                                                   .tasks = h.runner});
    h.updater->start();
    h.updater->on_check_request();
    h.updater->on_install_request();
    // Not even an error is sent, although an install request with nothing armed otherwise gets
    // one.
    EXPECT_TRUE(h.events().empty());
    EXPECT_TRUE(h.questions.asked().empty());
  }
}

}  // namespace
}  // namespace ql::updater
