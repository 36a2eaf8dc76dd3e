// Process entry: builds the application from the compiled-in settings and runs the one window.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands/dispatch.hpp"
#include "host/assets.hpp"
#include "host/bridge.hpp"
#include "host/gtk/app.hpp"
#include "host/gtk/footprint.hpp"
#include "host/gtk/webview.hpp"
#include "host/gtk/window.hpp"
#include "host/page_scripts.hpp"
#include "host/runtime.hpp"
#include "host/scheme.hpp"
#include "host/services/process.hpp"
#include "host/services/services.hpp"
#include "main/settings.hpp"
#include "support/os_error.hpp"
#include "updater/bundle_installer.hpp"
#include "updater/flow.hpp"

namespace {

using namespace ql;

[[noreturn]] void fail_startup(const std::string& description) {
  std::fprintf(stderr, "error while running the application (web-view shell): %s\n", description.c_str());
  std::abort();
}

void register_command_table(Bridge& bridge) {
  bridge.set_command_handler([&bridge](std::string_view name, Json args, const CallOrigin& origin,
                                       std::function<void(Result<Json>)> respond) {
    commands::dispatch(name, std::move(args), commands::CallContext{origin.window_label, &bridge},
                       std::move(respond), [](std::function<void()> task) { WorkerPool::shared().spawn(std::move(task)); });
  });
}

// The self-updater: in dialog mode one check now as a background task, and one for each of the
// page's update-check requests. It lives until the process ends.
void start_update_checks(Bridge& bridge, Platform& platform, const AppSettings& settings, const LaunchRecord& launch) {
  static updater::PlatformQuestions questions(platform);
  static updater::BundleInstaller installer(settings.update.pubkey);
  static updater::Updater updates(settings, updater::UpdaterParts{
      .sink = bridge,
      .questions = questions,
      .installer = installer,
      .restart = [&platform, launch] {
        if (Status started = relaunch(launch, platform); !started)
          std::fprintf(stderr, "%s\n", started.error().c_str());
      },
      .spawn = [](std::function<void()> task) { WorkerPool::shared().spawn(std::move(task)); },
  });
  bridge.on_page_event("quillore://update", [](const Json&, const CallOrigin&) { updates.on_check_request(); });
  bridge.on_page_event("quillore://update-install",
                       [](const Json&, const CallOrigin&) { updates.on_install_request(); });
  updates.start();
}

// Test builds run one extra script, named by QUILLORE_TEST_SCRIPT, at the start of every document,
// after the page scripts and before the page's own, so a test can observe or hold the page.
std::string test_script() {
#ifdef QUILLORE_TEST_BUILD
  const char* path = std::getenv("QUILLORE_TEST_SCRIPT");
  if (!path || !*path) return "";
  std::ifstream in(path, std::ios::binary);
  if (!in) fail_startup(std::string("test script ") + path + ": " + last_os_error_text());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
#else
  return "";
#endif
}

std::unique_ptr<gtk::MainWindow> create_window(const AppSettings& settings, const std::string& invoke_key,
                                               Bridge& bridge, gtk::GtkPlatform& platform) {
  const WindowSettings& window = settings.windows.front();
  gtk::WebViewOptions options{
      .label = window.label,
      .assets = &AssetTable::embedded(),
      .document_start_scripts = page_scripts({invoke_key, {window.label}, window.label}),
      .width = static_cast<int>(window.width),
      .height = static_cast<int>(window.height),
      .test_build = settings.test_build,
      .test_script = test_script(),
  };
  auto view = std::make_unique<gtk::WebView>(
      std::move(options), [&bridge](const std::string& label, const std::string& url, std::string_view text) {
        bridge.receive(label, url, text);
      });
  return std::make_unique<gtk::MainWindow>(window, std::move(view), [&platform] { platform.end_loop(); });
}

}  // namespace

int main(int argc, char** argv) {
  // 1. The invoke key, before anything can post a message.
  Result<std::string> invoke_key = generate_invoke_key();
  if (!invoke_key) {
    std::fprintf(stderr, "%s\n", invoke_key.error().c_str());
    std::abort();
  }
  // Recorded before anything can replace the executable on disk: a relaunch starts it again.
  const LaunchRecord launch = record_launch(argc, argv);

  // 2–3. The bridge, with the command table as its handler for command calls.
  gtk::GtkPlatform platform;
  Bridge bridge(platform, WorkerPool::shared(), *invoke_key, kSchemeOrigin);
  register_command_table(bridge);

  // 4. The compiled-in settings. 5. No application menu: that is a macOS piece.
  const AppSettings& settings = app_settings();

  // 6. The event loop.
  gtk::set_lean_engine_environment();
  if (Status ready = gtk::init_toolkit(argc, argv); !ready) fail_startup(ready.error());

  // 7. Shared state of the services: folders, the file scope, the launch record.
  register_page_services(bridge, platform, make_service_environment(settings, launch));
  // 8. Update checks; a build without the self-updater (a distribution package) never asks the update server.
  if (settings.update.enabled) start_update_checks(bridge, platform, settings, launch);

  // 9. Once the loop runs: the window, hidden until the page shows it, and the page.
  std::unique_ptr<gtk::MainWindow> window;
  platform.post_to_main([&] {
    window = create_window(settings, *invoke_key, bridge, platform);
    platform.add_window(*window);
    gtk::release_view_when_hidden(bridge, platform, *window);
    window->view().load(std::string(kSchemeOrigin) + "/");
  });
  const int exit_code = platform.run();
  // Workers may still hold the bridge; the process ends here without unwinding.
  platform.quit(exit_code);
}
