/*
 * Checks how the loader restarts, exits and records its own launch. The executable and arguments
 * held in a LaunchRecord go to relaunch, relaunch_program picks the file to start from the
 * bundle's property list, and the platform is then told to quit. RecordingPlatform turns that quit
 * into a thrown QuitCalled, so an ending shows up as an exception and a refusal as an error value.
 * The relaunch tests that start something use real shell scripts, which report back through a
 * file.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/services/process.hpp"
#include "support/install_lock.hpp"
#include "support/json.hpp"
#include "support/recording_platform.hpp"
#include "support/test_support.hpp"

namespace ql::host::services {
namespace {

namespace stdfs = std::filesystem;

// Wraps the given keys and values in a complete XML property list; the caller supplies matching
// `<key>` and value elements for the dictionary.
std::string plist_xml(const std::string& dict_body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         dict_body + "</dict>\n</plist>\n";
}

// Builds the same kind of dictionary in the binary format, so that reading is not tested on XML
// alone.
std::string binary_plist_naming(const char* name) {
  plist_t dict = plist_new_dict();
  // The dictionary takes over each string node, so freeing `dict` at the end frees them too.
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("Quillore"));
  plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(name));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(dict, &bytes, &length);
  // The length is passed because binary property lists can hold zero bytes, at which a plain C
  // string would end. The copy has to be made before the buffer is freed.
  std::string out(bytes, length);
  plist_to_bin_free(bytes);
  plist_free(dict);
  return out;
}

// None of the executables named here is created, so the choice must rest on the path and the
// property list, not on whether the program exists. A usable name replaces the last component:
// `quillore-loader` becomes `quillore-next` in the same folder. A name with slashes, such as
// `../../evil`, must not lead out of it.
TEST(RelaunchProgram, StartsTheExecutableTheBundleNames) {
  test::TempDir temp;
  const std::string macos = (temp / "Quillore Loader.app/Contents/MacOS").string();
  const std::string old_executable = macos + "/quillore-loader";
  const std::string plist = (temp / "Quillore Loader.app/Contents/Info.plist").string();
  struct {
    std::optional<std::string> info_plist;
    std::string executable;
    std::string expected;
  } cases[] = {
      {plist_xml("<key>CFBundleExecutable</key>\n<string>Quillore Loader 2</string>\n"), old_executable,
       macos + "/Quillore Loader 2"},
      {binary_plist_naming("quillore-next"), old_executable, macos + "/quillore-next"},
      // Every other case starts the recorded executable.
      {std::nullopt, old_executable, old_executable},
      {plist_xml("<key>CFBundleName</key>\n<string>x</string>\n"), old_executable, old_executable},
      {plist_xml("<key>CFBundleExecutable</key>\n<string>../../evil</string>\n"), old_executable, old_executable},
      {plist_xml("<key>CFBundleExecutable</key>\n<integer>3</integer>\n"), old_executable, old_executable},
      {"not a property list", old_executable, old_executable},
      {plist_xml("<key>CFBundleExecutable</key>\n<string>x</string>\n"), (temp / "bin/quillore-loader").string(),
       (temp / "bin/quillore-loader").string()},
  };
  for (const auto& c : cases) {
    // Clears the list left by the case before, so that the nullopt case really runs without one;
    // removing a missing file is no error.
    stdfs::remove(plist);
    if (c.info_plist) test::write_file(plist, *c.info_plist);
    EXPECT_EQ(relaunch_program(c.executable), c.expected) << c.info_plist.value_or("(no Info.plist)");
  }
}

// Each path gets one of the two folder names right: `Other/MacOS` lacks `Contents`, and
// `Contents/bin` lacks `MacOS`. Both have an Info.plist where a looser check would find it and
// answer `x`.
TEST(RelaunchProgram, LooksOnlyInAContentsMacOSFolder) {
  test::TempDir temp;
  test::write_file(temp / "Other/Info.plist", plist_xml("<key>CFBundleExecutable</key>\n<string>x</string>\n"));
  test::write_file(temp / "Contents/Info.plist", plist_xml("<key>CFBundleExecutable</key>\n<string>x</string>\n"));
  for (const char* executable : {"Other/MacOS/prog", "Contents/bin/prog"}) {
    EXPECT_EQ(relaunch_program((temp / executable).string()), (temp / executable).string());
  }
}

// The relaunched program here is a script that writes its arguments, one a line.
TEST(ProcessService, RelaunchStartsTheBundleProgramWithTheSameArgumentsAndExits) {
  test::TempDir temp;
  const auto contents = temp / "App.app/Contents";
  test::write_file(contents / "Info.plist", plist_xml("<key>CFBundleExecutable</key>\n<string>next</string>\n"));
  const auto out = temp / "arguments";
  // The script writes to a `.part` file and renames it when done. The wait below looks only for
  // the final name, so it can't read half an answer.
  test::write_file(contents / "MacOS/next", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out.string() +
                                                ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
  stdfs::permissions(contents / "MacOS/next", stdfs::perms::owner_all);
  // `old` does not exist, so the script can run only if the name came from the property list. `two
  // words` shows that an argument with a space stays one argument.
  LaunchRecord launch{.executable = (contents / "MacOS/old").string(), .arguments = {"--flag", "two words"}};
  test::RecordingPlatform platform;
  try {
    auto answer = process_service(Json{{"cmd", "relaunch"}}, platform, launch);
    // Reached only when process_service returns; a successful relaunch leaves through the
    // exception.
    FAIL() << "relaunch answered: " << (answer ? answer->dump() : answer.error());
  } catch (const test::RecordingPlatform::QuitCalled& quit) {
    EXPECT_EQ(quit.exit_code, 0);
  }
  // Bounded wait for the child; no timing is asserted.
  for (int i = 0; i < 1000 && !stdfs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file(out), "--flag\ntwo words\n");
}

TEST(ProcessService, RelaunchFailureIsAnAnswerAndTheProcessStays) {
  test::TempDir temp;
  test::RecordingPlatform platform;
  const std::string missing = (temp / "missing").string();
  // The path is not inside a bundle, so it is started as it stands and fails. An unexpected quit
  // would throw out of the test and fail it.
  auto answer =
      process_service(Json{{"cmd", "relaunch"}}, platform, LaunchRecord{.executable = missing, .arguments = {}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "relaunch: " + missing + ": No such file or directory (os error 2)");
}

// The relaunched loader takes the install lock while this one is still alive (here it never
// ends: the recording platform's quit returns by throwing).
TEST(ProcessService, RelaunchLetsGoOfTheInstallLockForTheNewLoader) {
  test::TempDir temp;
  const auto root = temp / "Quillore";
  auto taken = support::InstallLock::take(root);
  // Two layers: the outer result tells whether the attempt worked, the inner optional whether the
  // lock was obtained.
  ASSERT_TRUE(taken && *taken);
  std::optional<support::InstallLock>& lock = support::process_install_lock();
  // The lock moves into the process-wide slot, since relaunch is given no lock and has to find it
  // there.
  lock = std::move(**taken);
  const auto out = temp / "lock-state";
  const auto next = temp / "next";
  // `flock -n` gives up at once instead of waiting, so a lock still held is reported as `held`
  // rather than hanging the script.
  test::write_file(next, "#!/bin/sh\nif flock -n '" + (root / support::InstallLock::kFileName).string() +
                             "' true; then s=free; else s=held; fi\necho $s > '" + out.string() + ".part'\nmv '" +
                             out.string() + ".part' '" + out.string() + "'\n");
  stdfs::permissions(next, stdfs::perms::owner_all);
  test::RecordingPlatform platform;
  EXPECT_THROW(relaunch(LaunchRecord{.executable = next.string(), .arguments = {}}, platform),
               test::RecordingPlatform::QuitCalled);
  for (int i = 0; i < 1000 && !stdfs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(test::read_file(out), "free\n");
  EXPECT_FALSE(lock);

  // A relaunch that starts nothing leaves this loader holding the install again.
  lock = std::move(**support::InstallLock::take(root));
  EXPECT_EQ(relaunch(LaunchRecord{.executable = (temp / "missing").string(), .arguments = {}}, platform).error(),
            "relaunch: " + (temp / "missing").string() + ": No such file or directory (os error 2)");
  ASSERT_TRUE(lock);
  // The attempt itself works but yields no lock, which is how an install already held is reported.
  auto other = support::InstallLock::take(root);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  // The slot outlives this test, so it is emptied here to keep later tests from starting with a
  // held lock.
  lock.reset();
}

TEST(ProcessService, ExitEndsWithTheGivenCode) {
  struct {
    Json message;
    int expected;
  } cases[] = {
      {{{"cmd", "exit"}, {"exitCode", 3}}, 3},
      {{{"cmd", "exit"}, {"exitCode", -1}}, -1},
      {{{"cmd", "exit"}}, 0},
      {{{"cmd", "exit"}, {"exitCode", nullptr}}, 0},
  };
  test::RecordingPlatform platform;
  for (const auto& c : cases) {
    try {
      auto answer = process_service(c.message, platform, LaunchRecord{});
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at the first
      // one.
      ADD_FAILURE() << "exit answered: " << (answer ? answer->dump() : answer.error());
    } catch (const test::RecordingPlatform::QuitCalled& quit) {
      EXPECT_EQ(quit.exit_code, c.expected) << c.message.dump();
    }
  }
}

// 4294967296 is 2^32: cut down to 32 bits it would become 0 and pass for a successful exit, so it
// must be refused like text or a fraction. A quit in any case would throw and fail the test.
TEST(ProcessService, RefusesBadMessagesWithoutEnding) {
  struct {
    Json message;
    std::string expected;
  } cases[] = {
      {{{"cmd", "exit"}, {"exitCode", "1"}}, "Process.exit: `exitCode` must be an integer"},
      {{{"cmd", "exit"}, {"exitCode", 1.5}}, "Process.exit: `exitCode` must be an integer"},
      {{{"cmd", "exit"}, {"exitCode", 4294967296LL}}, "Process.exit: `exitCode` must be an integer"},
      {{{"cmd", "restart"}}, "Process: unknown operation `restart`"},
  };
  test::RecordingPlatform platform;
  for (const auto& c : cases) {
    auto answer = process_service(c.message, platform, LaunchRecord{});
    ASSERT_FALSE(answer) << c.message.dump();
    EXPECT_EQ(answer.error(), c.expected);
  }
}

TEST(RecordLaunch, KeepsTheArgumentsAfterTheProgramName) {
  const char* argv[] = {"quillore-loader", "--a", "b c"};
  auto record = record_launch(3, argv);
  EXPECT_EQ(record.arguments, (std::vector<std::string>{"--a", "b c"}));
  // The executable is the running test binary as the kernel reports it, not the `quillore-loader`
  // given as argv[0].
  EXPECT_EQ(record.executable, stdfs::read_symlink("/proc/self/exe").string());
}

}  // namespace
}  // namespace ql::host::services
