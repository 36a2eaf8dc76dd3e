/*
 * Sends command names and JSON arguments through the dispatcher and checks the answers, with fakes
 * in place of the thread pool, the long-call watcher and the event sink. A Call dispatches in its
 * constructor, notes what has been answered and watched by then, and afterwards runs the collected
 * tasks on the test's own thread. Comparing the two moments tells an immediate refusal from an
 * answer given by a task. The commands behind the dispatcher are the real ones, so the tests for
 * successful answers use real files and programs.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <functional>
#include <optional>
#include <system_error>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatch.hpp"
#include "support/json.hpp"
#include "support/test_support.hpp"

namespace ql::commands {
namespace {

// Collects tasks instead of running them, so a test sees what ran when; or refuses them as a pool
// with no thread to be had does.
struct CollectingRunner final : support::TaskRunner {
  std::vector<std::function<void()>> tasks;
  bool no_thread = false;
  // The throw comes before the task is stored, so a refused task leaves the list empty and the
  // exception reaches the dispatcher, which has to turn it into an answer.
  void spawn(std::function<void()> task) override {
    if (no_thread) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    tasks.push_back(std::move(task));
  }
};

// Counts the calls reported as long-running and the answers that went through the responders it
// handed back.
struct CountingWatcher final : support::LongCallWatcher {
  int watched = 0;
  int answered = 0;
  // The returned responder keeps a pointer to this watcher, so the watcher must outlive each
  // responder it hands out. It counts first and then passes the answer on unchanged, so the
  // original caller still gets it.
  support::Responder watch_long_call(support::Responder respond) override {
    ++watched;
    return [this, respond = std::move(respond)](Result<Json> answer) {
      ++answered;
      respond(std::move(answer));
    };
  }
};

struct NoEvents final : support::EventSink {
  void emit(std::string_view, std::optional<std::string>, Json) override {}
};

// One dispatch call, its tasks run only once it has returned.
struct Call {
  // The fakes are members because tasks and responders use them after dispatch has returned.
  CollectingRunner runner;
  CountingWatcher long_calls;
  NoEvents events;
  std::vector<Result<Json>> answers;
  // Both snapshots are taken after dispatch returns and before the first task runs. A known
  // command with a thread shows 0 answers here, a refused one shows 1.
  std::size_t answers_before_tasks = 0;
  int watched_before_tasks = 0;

  Call(std::string_view name, Json args, bool no_thread = false) {
    runner.no_thread = no_thread;
    // The Dispatcher is a temporary that is gone at the end of this statement, before a task runs.
    // A task may therefore use the runner, the watcher and the sink, but not the Dispatcher
    // itself.
    Dispatcher(runner, long_calls)
        .dispatch(name, std::move(args), {.window_label = "QuilloreLoader", .events = events},
                  [this](Result<Json> answer) { answers.push_back(std::move(answer)); });
    answers_before_tasks = answers.size();
    watched_before_tasks = long_calls.watched;
    // Tasks run in the order they were spawned. A task must not spawn another one here, because
    // growing the vector would invalidate the loop's iterators.
    for (auto& task : runner.tasks) task();
  }
  // Gives the placeholder when there is no answer, more than one, or a success. A comparison with
  // an expected error text thus also checks that exactly one answer came.
  std::string error() const { return answers.size() == 1 && !answers[0] ? answers[0].error() : "<no single failure>"; }
};

TEST(Dispatch, UnknownNamesAreRefusedAtOnceWithoutATask) {
  // Near misses of real names: other case, a blank before or after, a hyphen for the underscore, a
  // missing letter, a trailing newline. The lookup must be exact, with no trimming or folding.
  for (std::string name : {"Download", "", "download ", " download", "DOWNLOAD", "java-check", "downloa", "chmod\n"}) {
    Call call(name, Json::object());
    EXPECT_EQ(call.runner.tasks.size(), 0u) << name;
    EXPECT_EQ(call.long_calls.watched, 0) << name;
    EXPECT_EQ(call.answers_before_tasks, 1u) << name;
    // The name is quoted just as it came, so the empty name gives two blanks in a row between
    // "command" and "not".
    EXPECT_EQ(call.error(), "command " + name + " not found");
  }
}

// Each name finds its own entry, which carries the function that runs it; any other name finds none.
TEST(Dispatch, TheTableHoldsEachCommandWithItsFunction) {
  for (std::string_view name :
       {"download", "executelauncher", "unzip", "archfinder", "checkfilesize", "getfilesize", "chmod", "java_check"}) {
    const CommandSpec* spec = find_command(name);
    ASSERT_NE(spec, nullptr) << name;
    // Comparing the name catches a lookup that returns a neighbouring entry instead of the one
    // asked for.
    EXPECT_EQ(spec->name, name);
    EXPECT_NE(spec->run, nullptr) << name;
  }
  for (std::string_view name : {"", "Download", "java-check", "java_check ", "unknown"})
    EXPECT_EQ(find_command(name), nullptr) << name;
}

// Only the launcher call waits for as long as the game runs: it alone is reported, before its task
// starts, and its answer goes through the responder the watcher handed back, so the watcher hears
// when it ends.
TEST(Dispatch, EveryKnownNameRunsAsOneTaskAndAnswersOnce) {
  struct Case {
    const char* name;
    int long_running;
  } cases[] = {{"download", 0},      {"executelauncher", 1}, {"unzip", 0}, {"archfinder", 0},
               {"checkfilesize", 0}, {"getfilesize", 0},     {"chmod", 0}, {"java_check", 0}};
  for (const auto& c : cases) {
    // With an empty object the commands that need a key fail on the missing key, so nothing is
    // downloaded or launched, and that failure counts as the one answer.
    Call call(c.name, Json::object());
    EXPECT_EQ(call.runner.tasks.size(), 1u) << c.name;
    // No answer before the task runs shows that arguments are checked inside the task, not during
    // dispatch.
    EXPECT_EQ(call.answers_before_tasks, 0u) << c.name;
    EXPECT_EQ(call.answers.size(), 1u) << c.name;
    // The count is the same before and after the tasks: 1 for executelauncher, reported during
    // dispatch, and 0 for the others.
    EXPECT_EQ(call.watched_before_tasks, c.long_running) << c.name;
    EXPECT_EQ(call.long_calls.watched, c.long_running) << c.name;
    EXPECT_EQ(call.long_calls.answered, c.long_running) << c.name;
  }
}

// With no thread to be had the task never runs; the call still gets its one answer, and the
// launcher call's goes through the watcher, which would otherwise count it as running for good.
TEST(Dispatch, ACallWithNoThreadIsAnsweredOnceAndEndsForTheWatcher) {
  for (const char* name : {"download", "executelauncher"}) {
    Call call(name, Json::object(), /*no_thread=*/true);
    // The runner threw, so there is no task to run later and the answer must already be there when
    // dispatch returns.
    EXPECT_EQ(call.answers_before_tasks, 1u) << name;
    EXPECT_EQ(call.error(), "command " + std::string(name) +
                                " failed: " + std::make_error_code(std::errc::resource_unavailable_try_again).message())
        << name;
    // Comparing the two counts with each other fits both commands: download is not watched and
    // leaves both at 0, while a watched launcher call must have its answer counted too.
    EXPECT_EQ(call.long_calls.answered, call.long_calls.watched) << name;
  }
}

// Keys are checked in a fixed order and the first bad one is named: with url 5 and path null, the
// error is about url. A key that is present with null is a type error, not a missing key. Keys are
// case-sensitive, so "Java" does not supply java. The wording "a string" or "a borrowed string"
// depends on the parameter, and unzip uses the first for path and the second for output.
TEST(Dispatch, ArgumentErrorsNameTheFirstFailingKey) {
  // The argument text is parsed as JSON before the call, so the number rows depend on how it is
  // read back: 1e3 is a floating point number printed as 1000.0, while 18446744073709551615, the
  // largest unsigned 64-bit value, stays an integer.
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"download", "{}", "invalid args `url` for command `download`: command download missing required key url"},
      {"download", R"({"url":"u"})",
       "invalid args `path` for command `download`: command download missing required key path"},
      {"download", R"({"url":5,"path":null})",
       "invalid args `url` for command `download`: invalid type: integer `5`, expected a string"},
      {"download", R"({"url":"u","path":null})",
       "invalid args `path` for command `download`: invalid type: null, expected a string"},
      {"executelauncher", "{}",
       "invalid args `path` for command `executelauncher`: command executelauncher missing required key path"},
      {"executelauncher", R"({"path":"p"})",
       "invalid args `java` for command `executelauncher`: command executelauncher missing required key java"},
      {"executelauncher", R"({"path":true,"java":"j"})",
       "invalid args `path` for command `executelauncher`: invalid type: boolean `true`, expected a string"},
      {"executelauncher", R"({"path":"p","java":[1]})",
       "invalid args `java` for command `executelauncher`: invalid type: sequence, expected a string"},
      {"unzip", R"({"path":{}})", "invalid args `path` for command `unzip`: invalid type: map, expected a string"},
      {"unzip", R"({"path":"p"})",
       "invalid args `output` for command `unzip`: command unzip missing required key output"},
      {"unzip", R"({"path":"p","output":null})",
       "invalid args `output` for command `unzip`: invalid type: null, expected a borrowed string"},
      {"checkfilesize", "{}",
       "invalid args `url` for command `checkfilesize`: command checkfilesize missing required key url"},
      {"checkfilesize", R"({"url":5})",
       "invalid args `url` for command `checkfilesize`: invalid type: integer `5`, expected a borrowed string"},
      {"checkfilesize", R"({"url":1.5})",
       "invalid args `url` for command `checkfilesize`: invalid type: floating point `1.5`, expected a borrowed string"},
      {"getfilesize", "{}",
       "invalid args `path` for command `getfilesize`: command getfilesize missing required key path"},
      {"getfilesize", R"({"path":false})",
       "invalid args `path` for command `getfilesize`: invalid type: boolean `false`, expected a borrowed string"},
      {"getfilesize", R"({"path":-3})",
       "invalid args `path` for command `getfilesize`: invalid type: integer `-3`, expected a borrowed string"},
      {"getfilesize", R"({"path":1e3})",
       "invalid args `path` for command `getfilesize`: invalid type: floating point `1000.0`, expected a borrowed string"},
      {"getfilesize", R"({"path":-0.25})",
       "invalid args `path` for command `getfilesize`: invalid type: floating point `-0.25`, expected a borrowed string"},
      {"getfilesize", R"({"path":18446744073709551615})",
       "invalid args `path` for command `getfilesize`: invalid type: integer `18446744073709551615`, expected a borrowed string"},
      {"chmod", "{}", "invalid args `path` for command `chmod`: command chmod missing required key path"},
      {"chmod", R"({"path":[]})",
       "invalid args `path` for command `chmod`: invalid type: sequence, expected a borrowed string"},
      {"java_check", "{}",
       "invalid args `java` for command `java_check`: command java_check missing required key java"},
      {"java_check", R"({"java":{"a":1}})",
       "invalid args `java` for command `java_check`: invalid type: map, expected a string"},
      {"java_check", R"({"Java":"j"})",
       "invalid args `java` for command `java_check`: command java_check missing required key java"},
      // Arguments that are not an object at all read as missing every key.
      {"getfilesize", R"("text")",
       "invalid args `path` for command `getfilesize`: command getfilesize missing required key path"},
      {"download", "[1,2]", "invalid args `url` for command `download`: command download missing required key url"},
      {"java_check", "null",
       "invalid args `java` for command `java_check`: command java_check missing required key java"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Call(c.command, Json::parse(c.args)).error(), c.error) << c.command << " " << c.args;
}

TEST(Dispatch, ArchfinderIgnoresAnyArguments) {
  Call plain("archfinder", Json::object());
  for (const char* args : {R"({"x":1,"cmd":"y"})", "[1]", "null", R"("text")"}) {
    // The arguments include a list, null and a bare string, so the command must not even require
    // an object.
    Call with_args("archfinder", Json::parse(args));
    EXPECT_EQ(with_args.answers, plain.answers) << args;
  }
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  EXPECT_EQ(plain.answers.at(0), Result<Json>(Json(name.machine)));
}

TEST(Dispatch, SuccessValuesAreEncodedAsTheirJsonTypes) {
  test::TempDir dir;
  test::write_file(dir / "five", "12345");
  // The additional key has to be ignored: the answer is still 5, the length of "12345".
  Call size("getfilesize", {{"path", (dir / "five").string()}, {"extra", 1}});
  // /bin/true ignores its arguments and exits with 0, so the probe succeeds without an installed
  // Java.
  Call probe("java_check", {{"java", "/bin/true"}});
  Call permissions("chmod", {{"path", dir.path().string()}});
  EXPECT_EQ(size.answers.at(0), Result<Json>(Json(5u)));
  EXPECT_EQ(probe.answers.at(0), Result<Json>(Json(0)));
  EXPECT_EQ(permissions.answers.at(0), Result<Json>(Json(0)));
  // JSON numbers compare by value, so 5 would also equal 5.0 above. This line adds that the size
  // is encoded as an integer.
  EXPECT_TRUE(size.answers[0]->is_number_integer());
}

}  // namespace
}  // namespace ql::commands
