/*
 * Checks how a child program is started, waited for and reported: failures to start, exit codes,
 * signals, arguments, path lookup and what the child inherits. Most tests write a small shell
 * script into a temporary folder and start it through run_and_wait, which returns after the child
 * has ended, so whatever the child recorded can be read straight away. Some tests change state of
 * the whole process, such as the environment, standard output or a signal handler, and put it back
 * afterwards.
 */
#include "commands/launcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commands/java.hpp"
#include "support/test_support.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The body is shell source, so quotes and dollar signs in it take effect. The file gets its
// execute permission here, without which it could not be started directly.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const fs::path path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// A program that writes its argument count and then each argument on a line of `record`.
fs::path recorder(const TempDir& dir, const fs::path& record) {
  // The leading count makes empty arguments visible: -jar followed by an empty path is recorded as
  // "2\n-jar\n\n". The script uses printf because echo may treat backslashes or a leading -n
  // specially. The record path stands in single quotes and so must not contain one.
  return script(dir, "recorder",
                "{ echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record.string() + "'");
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value is copied before setenv runs, since changing the variable may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { setenv(m_name, m_old.c_str(), 1); }

 private:
  // Just the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* m_name;
  std::string m_old;
};

TEST(RunAndWait, ReportsWhyTheProgramCouldNotStart) {
  TempDir dir;
  // This file gets no execute permission, so starting it fails with error 13, as it does for the
  // folder. The garbage file is executable but has no format the system knows, which gives error 8
  // instead.
  write_file(dir / "plain", "#!/bin/sh\nexit 0\n");
  write_file(dir / "garbage", "\x01\x02 not a program");
  fs::permissions(dir / "garbage", fs::perms::owner_all);
  fs::create_directory(dir / "folder");
  const struct {
    std::string program;
    std::string expected;
  } cases[] = {
      {(dir / "missing").string(), "Ошибка при запуске: No such file or directory (os error 2)"},
      {(dir / "plain").string(), "Ошибка при запуске: Permission denied (os error 13)"},
      {(dir / "folder").string(), "Ошибка при запуске: Permission denied (os error 13)"},
      {(dir / "garbage").string(), "Ошибка при запуске: Exec format error (os error 8)"},
      {"ql-no-such-program-anywhere", "Ошибка при запуске: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto result = run_and_wait(c.program, {"-version"});
    ASSERT_FALSE(result.has_value()) << c.program;
    EXPECT_EQ(result.error(), c.expected) << c.program;
  }
}

TEST(RunAndWait, AnswersTheExitCodeOrTheSignal) {
  TempDir dir;
  const struct {
    std::string body;
    // A signal gives an error text and not a number, so death by signal 9 cannot be mistaken for
    // exit code 9. The value 255 is the highest status a process can exit with.
    ql::Result<int> expected;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"kill -KILL $$", ql::fail("Процесс завершён сигналом 9")},
      {"kill -TERM $$", ql::fail("Процесс завершён сигналом 15")},
  };
  for (const auto& c : cases) EXPECT_EQ(run_and_wait(script(dir, "child", c.body), {}), c.expected) << c.body;
}

TEST(RunAndWait, PassesEachArgumentUnchanged) {
  TempDir dir;
  const fs::path record = dir / "argv";
  const std::string rec = recorder(dir, record).string();
  // Lambdas without captures convert to plain function pointers, so one table can send the same
  // recorder through executelauncher, java_check and run_and_wait.
  const struct {
    ql::Result<int> (*run)(const std::string&);
    std::string expected;
  } cases[] = {
      {[](const std::string& p) { return executelauncher("/home/a b/Quillore Launcher.jar", p); },
       "2\n-jar\n/home/a b/Quillore Launcher.jar\n"},
      {[](const std::string& p) { return executelauncher("", p); }, "2\n-jar\n\n"},
      {[](const std::string& p) { return java_check(p); }, "1\n-version\n"},
      {[](const std::string& p) {
         // A shell would expand or split these arguments. Their arrival unchanged shows that they
         // go to the program directly.
         return run_and_wait(p, {"*", "$HOME", "a'b\"c", " x "});
       },
       "4\n*\n$HOME\na'b\"c\n x \n"},
  };
  for (const auto& c : cases) {
    // Removing the last record keeps a run that writes nothing from passing with the previous
    // row's text.
    fs::remove(record);
    ASSERT_EQ(c.run(rec), 0);
    EXPECT_EQ(read_file(record), c.expected);
  }
}

TEST(RunAndWait, LooksUpNamesWithoutSlashInPath) {
  TempDir dir;
  script(dir, "ql-probe", "exit 7");
  // The new value is built while PATH still has its old content, so the temporary folder is
  // searched first and the usual folders after it.
  ScopedEnv path("PATH", dir.path().string() + ":" + std::getenv("PATH"));
  EXPECT_EQ(run_and_wait("ql-probe", {}), 7);
  // A name with a slash is a path, never searched.
  EXPECT_EQ(run_and_wait("./ql-probe", {}).error(), "Ошибка при запуске: No such file or directory (os error 2)");
}

TEST(RunAndWait, ChildInheritsEnvironmentFolderAndStandardOutput) {
  TempDir dir;
  ScopedEnv variable("QL_PROBE_VALUE", "value with blanks");
  const fs::path captured = dir / "stdout";
  const int saved = dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  // Text still buffered in stdout would otherwise be written to the captured file after the
  // switch.
  std::fflush(stdout);
  const int out = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, STDOUT_FILENO);
  close(out);
  auto result = run_and_wait(script(dir, "child", "echo \"$QL_PROBE_VALUE\"; pwd"), {});
  // Standard output is restored before the checks, so that their messages reach the usual output
  // and not the file.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(captured), "value with blanks\n" + fs::current_path().string() + "\n");
}

TEST(RunAndWait, ChildDoesNotInheritOtherDescriptors) {
  TempDir dir;
  const int fd = open((dir / "held").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC on purpose
  ASSERT_GE(fd, 0);
  // The fixed number 57 is what the script looks for. dup2 leaves the copy without close-on-exec,
  // so it would reach the child unless the code that starts the child prevents it.
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  const fs::path record = dir / "seen";
  // In the script, $$ is the shell's own process id, so it inspects its own descriptor table while
  // the test still holds 57 open.
  auto result =
      run_and_wait(script(dir, "child",
                          "if [ -e /proc/$$/fd/57 ]; then echo open; else echo closed; fi > '" + record.string() + "'"),
                   {});
  close(57);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_file(record), "closed\n");
}

// A handler has to exist although it does nothing: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt the wait.
void ignore_signal(int) {}

TEST(RunAndWait, ResumesAWaitInterruptedByASignal) {
  TempDir dir;
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: waitpid returns EINTR
  sigaction(SIGUSR1, &action, &previous);
  // The id is taken on the test's thread; inside the lambda, pthread_self would name the helper
  // thread.
  const pthread_t waiter = pthread_self();
  std::jthread interrupter([waiter] {
    // The signals come after roughly 50, 100, 150, 200 and 250 ms, while the child sleeps for 500
    // ms, so they hit the wait and not its end.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_kill(waiter, SIGUSR1);
    }
  });
  auto result = run_and_wait(script(dir, "child", "sleep 0.5; exit 4"), {});
  // The helper must have finished before the old handler returns, or a late SIGUSR1 could end the
  // test process.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(result, 4);
}

}  // namespace
}  // namespace ql::commands
