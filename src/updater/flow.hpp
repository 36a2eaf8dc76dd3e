#pragma once
// The updater as the host drives it: dialog mode (a check at start-up and per page request, the
// user asked before installing and before restarting) and notification mode (the page is told and
// asks for the installation). One run at a time: a request made while a run is under way joins it.
// A version is offered once per process, and only when it can be installed here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "support/event_sink.hpp"
#include "support/task_runner.hpp"
#include "updater/check.hpp"
#include "updater/update_download.hpp"
#include "updater/updater_settings.hpp"

namespace ql::updater {

// Downloads, verifies and installs a pending update (the public key is the installer's own).
class Installer {
 public:
  virtual ~Installer() = default;
  // Nothing when `update` can be installed here (checked before the user or the page is offered
  // it); else the reason, which is only logged.
  virtual Status can_install(const PendingUpdate& update) = 0;
  // Calls `progress` per body block and `downloaded` once the archive is complete; nothing, or the
  // text the page is sent. Never restarts anything.
  virtual Status install(const PendingUpdate& update, const ProgressCallback& progress,
                         const std::function<void()>& downloaded) = 0;
};

// A Yes/No question of dialog mode: called from a worker thread, shows the question and blocks
// until it is answered; true for Yes.
using AskYesNo = std::function<bool(const std::string& title, const std::string& message)>;

// Writes `line` and a line break to the standard error stream.
void log_to_stderr(const std::string& line);

// Everything the updater reaches outside itself; each must outlive the Updater's tasks.
struct UpdaterParts {
  support::EventSink& sink;
  AskYesNo ask_yes_no;  // the platform's message boxes
  Installer& installer;
  std::function<void()> restart;  // the host's relaunch; returns only on failure
  support::TaskRunner& tasks;     // where every check and installation runs
  Transport transport = https_transport();
  std::function<void(const std::string&)> log = log_to_stderr;  // diagnostics the user never sees
};

class Updater {
 public:
  // Reads the product name, the version, the User-Agent, the running program and the update
  // settings of `settings`.
  Updater(const UpdaterSettings& settings, UpdaterParts parts);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  ~Updater();

  // Dialog mode: starts the start-up check as a background task. Otherwise (or updates disabled)
  // nothing.
  void start();
  // The page's check request: starts a run, or joins the run under way.
  void on_check_request();
  // The page's install request: installs the armed update (notification mode), or joins the
  // installation under way; with nothing armed the page is sent "ERROR".
  void on_install_request();
  // Blocks until no task of this updater is running. A test seam.
  void wait_idle();
  // Whether a task of this updater is running (checking, asking, downloading or installing).
  bool busy() const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

// The install question's title and message.
std::string install_question_title(const std::string& product_name);
std::string install_question_message(const std::string& product_name, const PendingUpdate& update);

// Sent with "ERROR" for an install request when no checked update waits.
inline constexpr std::string_view kNothingToInstall = "No update is ready to install; check for updates first";

}  // namespace ql::updater
