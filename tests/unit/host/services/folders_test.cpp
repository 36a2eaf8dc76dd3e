/*
 * Checks how the home, data and app folders follow from HOME and the XDG variables, and how the
 * file scope is built over them. The variables are process-wide and must be set before
 * detect_folders or make_service_environment runs. Folders are then read back through the path
 * service, so detection and path joining are tested together.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "host/services/folders.hpp"
#include "host/services/path.hpp"
#include "host/services/services.hpp"
#include "service_test_support.hpp"
#include "support/json.hpp"
#include "support/test_support.hpp"

namespace ql::host::services {
namespace {

using Variable = std::optional<std::string>;

// Resolving an empty path yields the folder itself plus its trailing separator. A failure is
// turned into text too, so a mismatch prints the service's message.
std::string folder_text(const Folders& folders, const char* directory) {
  auto answer = path_service(Json{{"cmd", "resolvePath"}, {"path", ""}, {"directory", directory}}, folders);
  return answer ? answer->get<std::string>() : "error: " + answer.error();
}

// Reads the password entry of the real user id; an account without one gives an empty string.
std::string account_home() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_dir : "";
}

TEST(FolderQueries, AnswerEachFolderWithOneTrailingSeparator) {
  struct {
    Variable home, data_home, config_home;
    std::string home_text, data_text, app_text;
  } cases[] = {
      {"/Users/ann", std::nullopt, std::nullopt, "/Users/ann/", "/Users/ann/.local/share/",
       "/Users/ann/.config/Quillore/"},
      {"/Users/ann/", std::nullopt, std::nullopt, "/Users/ann/", "/Users/ann/.local/share/",
       "/Users/ann/.config/Quillore/"},
      {"/home/u1984", "/data/x", "/cfg/", "/home/u1984/", "/data/x/", "/cfg/Quillore/"},
      // Empty and relative XDG values are ignored.
      {"/home/ann", "", "relative/cfg", "/home/ann/", "/home/ann/.local/share/", "/home/ann/.config/Quillore/"},
  };
  for (const auto& c : cases) {
    test::EnvironmentGuard environment;
    environment.set("HOME", c.home);
    environment.set("XDG_DATA_HOME", c.data_home);
    environment.set("XDG_CONFIG_HOME", c.config_home);
    Folders folders = detect_folders("Quillore");
    // Dereferencing `home` for the failure message relies on every row setting it.
    EXPECT_EQ(folder_text(folders, "home"), c.home_text) << *c.home;
    EXPECT_EQ(folder_text(folders, "data"), c.data_text) << *c.home;
    EXPECT_EQ(folder_text(folders, "app"), c.app_text) << *c.home;
  }
}

TEST(FolderQueries, FallBackToTheAccountEntryWithoutHome) {
  // Joining an empty name adds the trailing separator that folder_text also returns.
  std::string expected = join_path(account_home(), "");
  ASSERT_NE(expected, "/") << "this account has no home directory entry";
  // An empty HOME must count the same as an unset one.
  for (Variable home : {Variable(""), Variable(std::nullopt)}) {
    test::EnvironmentGuard environment;
    environment.set("HOME", home);
    environment.set("XDG_DATA_HOME", std::nullopt);
    Folders folders = detect_folders("Quillore");
    EXPECT_EQ(folder_text(folders, "home"), expected);
    EXPECT_EQ(folder_text(folders, "data"), expected + ".local/share/");
  }
}

TEST(ServiceEnvironment, PreparesTheScopeOverTheDetectedFolders) {
  test::EnvironmentGuard environment;
  environment.set("HOME", "/qlscope/.hidden/ann");
  environment.set("XDG_CONFIG_HOME", std::nullopt);
  auto prepared = make_service_environment(support::app_settings(), LaunchRecord{});
  // The order of the allowed texts matters here: home first, then app.
  EXPECT_EQ(prepared.scope.allowed_texts().at(0), "/qlscope/.hidden/ann/*");
  EXPECT_EQ(prepared.scope.allowed_texts().at(1), "/qlscope/.hidden/ann/.config/Quillore/*");
  // The final `*` reaches one level, so Quillore is allowed while Quillore/java, two levels down,
  // is refused.
  EXPECT_TRUE(prepared.scope.is_allowed("/qlscope/.hidden/ann/Quillore"));
  EXPECT_FALSE(prepared.scope.is_allowed("/qlscope/.hidden/ann/Quillore/java"));
}

}  // namespace
}  // namespace ql::host::services
