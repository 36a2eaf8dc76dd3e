// Process entry: builds the application from the compiled-in settings and runs the one window.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/view_release.hpp"
#include "commands/dispatch.hpp"
#include "commands/launcher_handover.hpp"
#include "host/assets/assets.hpp"
#include "host/assets/scheme.hpp"
#include "host/bridge/bridge.hpp"
#include "host/bridge/invoke_key.hpp"
#include "host/bridge/page_scripts.hpp"
#include "host/gtk_common/make_backend.hpp"
#include "host/platform/backend.hpp"
#include "host/services/folders.hpp"
#include "host/services/process.hpp"
#include "host/services/services.hpp"
#include "host/services/session_end.hpp"
#include "support/exit_codes.hpp"
#include "support/install_lock.hpp"
#include "support/json.hpp"
#include "support/os_error.hpp"
#include "support/settings.hpp"
#include "support/spawn.hpp"
#include "support/task_runner.hpp"
#include "updater/bundle_installer.hpp"
#include "updater/flow.hpp"
#include "updater/updater_settings.hpp"
#include "updater/user_agent_and_error_prefix.hpp"

namespace ql::app {
namespace {

// The composition root names every part; these are the ones it builds and connects.
using commands::Dispatcher;
using commands::hand_over_launcher_wait;
using commands::HandoverState;
using host::assets::AssetTable;
using host::assets::kSchemeOrigin;
using host::bridge::Bridge;
using host::bridge::CallOrigin;
using host::bridge::generate_invoke_key;
using host::bridge::page_scripts;
using host::gtk::make_backend;
using host::platform::Backend;
using host::platform::Platform;
using host::platform::WebViewOptions;
using host::services::detect_home_folder;
using host::services::LaunchRecord;
using host::services::make_service_environment;
using host::services::record_launch;
using host::services::register_page_services;
using host::services::relaunch;
using host::services::SessionEnd;
using support::app_settings;
using support::AppSettings;
using support::InstallLock;
using support::last_os_error_text;
using support::LockNote;
using support::process_install_lock;
using support::record_start_state;
using support::TaskRunner;
using support::WindowSettings;
namespace exit_code = support::exit_code;

// A start-up failure: one standard-error line and exit code 1. Workers may run already, so the
// process ends without unwinding.
[[noreturn]] void end_at_startup(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(nullptr);
  std::_Exit(exit_code::kCannotRun);
}

#ifdef QUILLORE_TEST_BUILD
[[noreturn]] void fail_startup(const std::string& description) {
  end_at_startup("error while running the application (web-view shell): " + description);
}
#endif

// --version and --help answer and end the process; any other argument is left alone (a relaunch
// passes the arguments on). The exit code when an option was answered.
std::optional<int> answer_options(int argc, char** argv, const AppSettings& settings) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", settings.product_name.c_str(), settings.version.c_str());
      return exit_code::kDone;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("Usage: quillore-loader [--version] [--help]\n"
                  "%s prepares and starts the game launcher.\n%s\n%s\n"
                  "It fetches the launcher when the server's copy differs, starts it and ends when it ends. A small\n"
                  "status window shows each step and any failure. It needs a graphical session and takes no options\n"
                  "besides these two; other arguments are ignored.\n",
                  settings.product_name.c_str(),
                  settings.update.enabled ? "It updates itself when a signed newer build is published."
                                          : "This build does not update itself: new versions come as package updates.",
                  settings.system_java
                      ? "It runs the launcher on the system's Java (java found through PATH)."
                      : "It installs its private Java runtime under ~/Quillore when that cannot be started.");
      return exit_code::kDone;
    }
  }
  return std::nullopt;
}

// The one install root the page works in: "Quillore" in the home folder.
std::optional<std::filesystem::path> install_root() {
  auto home = detect_home_folder();
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / "Quillore";
}

// One loader per install root, taken before any file work; the loader never runs without it. A
// second start raises the first loader's window (when it is shown and is that loader's own) and
// ends with 2; a lock that cannot be had at all (a read-only home) ends the loader with 1.
InstallLock take_install_lock(Backend& backend) {
  auto root = install_root();
  if (!root) end_at_startup("install lock: no home folder; the loader cannot run without it");
  auto lock = InstallLock::take(*root);
  if (!lock) end_at_startup(lock.error() + "; the loader cannot run without it");
  if (*lock) return std::move(**lock);
  std::fprintf(stderr, "another Quillore Loader is already working on %s; this one ends\n", root->c_str());
  const LockNote note = InstallLock::read_note(*root);
  if (note.text.starts_with("x11 "))
    backend.present_foreign_window(std::strtoul(note.text.c_str() + 4, nullptr, 16), note.holder);
  std::fflush(stderr);
  std::_Exit(exit_code::kAlreadyRunning);
}

// The updater's slice of the settings, with the running program as the launch record has it.
updater::UpdaterSettings updater_settings(const AppSettings& settings, const LaunchRecord& launch) {
  return {.product_name = settings.product_name,
          .version = settings.version,
          .user_agent = updater::user_agent_for(settings.version),
          .executable = launch.executable,
          .enabled = settings.update.enabled,
          .dialog = settings.update.dialog,
          .endpoints = settings.update.endpoints,
          .pubkey = settings.update.pubkey};
}

// The self-updater: in dialog mode one check now as a background task, and one for each of the
// page's update-check requests. It lives until the process ends.
const updater::Updater& start_update_checks(Bridge& bridge, Platform& platform, TaskRunner& tasks,
                                            const AppSettings& settings, const LaunchRecord& launch) {
  const updater::UpdaterSettings slice = updater_settings(settings, launch);
  static updater::BundleInstaller installer(slice);
  static updater::Updater updates(
      slice,
      updater::UpdaterParts{
          .sink = bridge,
          .ask_yes_no = [&platform](const std::string& title,
                                    const std::string& message) { return platform.ask_yes_no(title, message); },
          .installer = installer,
          .restart = [&platform, launch] { std::fprintf(stderr, "%s\n", relaunch(launch, platform).error().c_str()); },
          .tasks = tasks,
      });
  bridge.on_page_event("quillore://update", [](const Json&, const CallOrigin&) { updates.on_check_request(); });
  bridge.on_page_event("quillore://update-install",
                       [](const Json&, const CallOrigin&) { updates.on_install_request(); });
  updates.start();
  return updates;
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

// The one window and its page; the backend keeps it until the process ends.
void create_window(const AppSettings& settings, const std::string& invoke_key, Bridge& bridge, Backend& backend,
                   SessionEnd& session) {
  const WindowSettings& window = settings.windows.front();
  backend.create_window(
      window,
      WebViewOptions{
          .label = window.label,
          .assets = &AssetTable::embedded(),
          .document_start_scripts = page_scripts({invoke_key, {window.label}, window.label}),
          .width = static_cast<int>(window.width),
          .height = static_cast<int>(window.height),
          .on_message = bridge.message_handler(),
          .on_web_process_ended = [&session](const std::string& reason) { session.page_lost(reason); },
          .test_build = settings.test_build,
          .test_script = test_script(),
      },
      [&backend] { backend.end_loop(); });
}

// Once hidden, the page only waits for the launcher: a small waiter takes that over when nothing
// else is under way (`updates` is null in a build without the self-updater).
void hand_over_when_hidden(Bridge& bridge, Backend& backend, const std::string& label, SessionEnd& session,
                           const updater::Updater* updates, const LaunchRecord& launch,
                           const std::optional<InstallLock>& lock) {
  release_view_when_hidden(bridge, backend, label, [&bridge, &session, updates, &launch, &lock] {
    hand_over_launcher_wait(launch.executable, lock ? lock->fd() : -1, [&] {
      return HandoverState{.open_calls = bridge.open_calls(),
                           .sole_launcher = session.sole_launcher_with_page(),
                           .update_busy = updates && updates->busy()};
    });
  });
}

// A second start finds this window through the lock file and raises it.
void publish_window_note(const Backend& backend, const std::string& label, std::optional<InstallLock>& lock) {
  const unsigned long x11_id = backend.x11_id(label);
  if (!lock || x11_id == 0) return;
  char note[32];
  std::snprintf(note, sizeof note, "x11 %lx", x11_id);
  if (Status published = lock->publish(note); !published) std::fprintf(stderr, "%s\n", published.error().c_str());
}

// The start-up order, from the compiled-in settings to the loop's end.
int run(int argc, char** argv) {
  // What the player started the loader with, before it tunes itself: children get it back.
  record_start_state();
  const AppSettings& settings = app_settings();
  if (std::optional<int> answered = answer_options(argc, argv, settings)) return *answered;

  // The invoke key, before anything can post a message.
  Result<std::string> invoke_key = generate_invoke_key();
  if (!invoke_key) end_at_startup(invoke_key.error());
  // Recorded before anything can replace the executable on disk: a relaunch starts it again.
  const LaunchRecord launch = record_launch(argc, argv);

  // The toolkit backend this build was configured with (not yet started), and the bridge, which
  // hands command calls to the command table; the session end hears of the long-running ones.
  const std::unique_ptr<Backend> backend = make_backend();
  Backend& platform = *backend;
  TaskRunner& tasks = TaskRunner::shared();
  SessionEnd session(platform);
  Dispatcher commands(tasks, session);
  Bridge bridge(platform, tasks, commands, *invoke_key, kSchemeOrigin);

  // The toolkit. Without a display there is nothing to show: one line, and exit code 1.
  platform.set_engine_environment();
  if (Status ready = platform.init(argc, argv); !ready) {
    std::fprintf(stderr, "quillore-loader: %s; it needs a graphical session\n", ready.error().c_str());
    platform.quit(exit_code::kCannotRun);  // the worker pool may run already: no unwinding
  }
  // The lock lives in the install root until the process ends; its descriptor is lock->fd(). The
  // window note goes with the process, on every way out through Platform::quit.
  std::optional<InstallLock>& lock = process_install_lock();
  lock = take_install_lock(platform);
  std::at_quick_exit([] {
    if (const std::optional<InstallLock>& held = process_install_lock()) held->clear_note();
  });

  // Shared state of the services: folders, the file scope, the launch record.
  register_page_services(bridge, platform, make_service_environment(settings, launch));
  // Once the loop runs: the window, hidden until the page shows it, and the page. Posted before the
  // update checks start, so an update question finds the window and waits for it to be shown.
  const updater::Updater* updates = nullptr;
  const std::string& label = settings.windows.front().label;
  platform.post_to_main([&] {
    create_window(settings, *invoke_key, bridge, platform, session);
    hand_over_when_hidden(bridge, platform, label, session, updates, launch, lock);
    publish_window_note(platform, label, lock);
    platform.load(label, std::string(kSchemeOrigin) + "/");
  });
  // Update checks; a build without the self-updater (a distribution package) never asks the update server.
  if (settings.update.enabled) updates = &start_update_checks(bridge, platform, tasks, settings, launch);
  const int ended_with = platform.run();
  // Workers may still hold the bridge; the process ends here without unwinding.
  platform.quit(ended_with);
  std::unreachable();  // quit() never returns
}

}  // namespace
}  // namespace ql::app

int main(int argc, char** argv) { return ql::app::run(argc, argv); }
