/*
 * Builds the handlers for all service groups over one shared environment and a recording platform,
 * then sends each group a message whose outcome shows that its own service answered. The folders,
 * scope and platform come from here, so the results also show that they reached the services.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "host/services/services.hpp"
#include "support/json.hpp"
#include "support/recording_platform.hpp"
#include "support/test_support.hpp"

namespace ql::host::services {
namespace {

namespace stdfs = std::filesystem;

// Each group reaches its own service with the shared environment.
TEST(PageServiceHandlers, RouteEachGroupToItsService) {
  test::TempDir temp;
  // Canonical, because the scope judges existing paths in that form and the refusal below quotes
  // the full path.
  const std::string home = stdfs::canonical(temp.path()).string();
  auto environment = std::make_shared<ServiceEnvironment>();
  environment->folders = Folders{.home = home, .data = home + "/data", .app = home + "/app"};
  // Allows direct children of home only, so `Quillore` can be created and `Quillore/java` is
  // refused.
  environment->scope = FsScope::prepare({"$HOME/*"}, {}, ScopeVariables{.home = home, .app = std::nullopt});
  test::RecordingPlatform platform;
  auto handlers = page_service_handlers(platform, environment);

  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers) names.push_back(name);
  // The calls below pick handlers by position, so a wrong order or count must stop the test here.
  ASSERT_EQ(names, (std::vector<std::string>{"Os", "Path", "Fs", "Process", "Window"}));
  const bridge::CallOrigin origin{.window_label = "QuilloreLoader", .document_url = "quillore://localhost/"};
  auto call = [&](std::size_t group, const Json& message) { return handlers[group].second(message, origin); };

  EXPECT_EQ(call(0, {{"cmd", "osType"}}).value(), Json("Linux"));
  EXPECT_EQ(call(1, {{"cmd", "resolvePath"}, {"path", ""}, {"directory", "data"}}).value(), Json(home + "/data/"));
  EXPECT_EQ(call(2, {{"cmd", "createDir"}, {"path", "Quillore"}, {"options", {{"dir", "home"}}}}).value(),
            Json(nullptr));
  EXPECT_TRUE(stdfs::is_directory(home + "/Quillore"));
  EXPECT_EQ(call(2, {{"cmd", "createDir"}, {"path", "Quillore/java"}, {"options", {{"dir", "home"}}}}).error(),
            "path not allowed on the configured scope: " + home + "/Quillore/java");
  EXPECT_THROW(call(3, {{"cmd", "exit"}, {"exitCode", 7}}), test::RecordingPlatform::QuitCalled);
  // The message has no label, so the window comes from the call's origin.
  EXPECT_EQ(call(4, {{"cmd", "setFocus"}}).value(), Json(nullptr));
  EXPECT_EQ(platform.window_ops(), std::vector<std::string>{"focus QuilloreLoader"});
}

}  // namespace
}  // namespace ql::host::services
