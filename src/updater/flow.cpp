#include "updater/flow.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <set>

#include "updater/check_text.hpp"
#include "updater/notices.hpp"

namespace ql::updater {

// Shared with every task, so a task never outlives what it uses of the Updater.
struct Updater::State : std::enable_shared_from_this<State> {
  State(const UpdaterSettings& given, UpdaterParts parts) : settings(given), parts(std::move(parts)) {
    check_options.endpoints = settings.endpoints;
    check_options.current_version = settings.version;
    check_options.user_agent = settings.user_agent;
    check_options.executable = settings.executable;
  }

  const UpdaterSettings settings;
  UpdaterParts parts;
  CheckOptions check_options;

  std::mutex mutex;
  std::condition_variable idle;
  int tasks = 0;
  bool check_run = false;  // a check (and, in dialog mode, its questions and installation) is under way
  bool install_run = false;
  std::optional<PendingUpdate> armed;
  std::set<std::string> offered;  // versions the user has been asked about

  // One run holding `flag`, until end_run releases it.
  struct Run {
    bool& flag;
    bool ended = false;
  };

  // Runs `body` as a task holding `flag`, already claimed. Anything thrown ends the run with
  // "ERROR": the flag is released and every request that joined the run hears the end.
  void launch(bool& flag, std::function<void(State&, Run&)> body) {
    {
      std::lock_guard lock(mutex);
      ++tasks;
    }
    auto task = [self = shared_from_this(), &flag, body = std::move(body)] {
      Run run{flag};
      self->guarded(run, [&] { body(*self, run); });
      self->task_done();
    };
    Run spawning{flag};
    guarded(spawning, [&] { parts.tasks.spawn(std::move(task)); });
    if (spawning.ended) task_done();  // the task never started
  }

  void guarded(Run& run, const std::function<void()>& body) {
    std::string what;
    try {
      return body();
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
      what = "unknown exception";
    }
    try {
      parts.log("updater: a task failed: " + what);
      if (!run.ended) end_run(run, UpdateState::error, kHostErrorPrefix + what);
    } catch (...) {
      // Even the error could not be sent; at least later requests start afresh.
      release(run);
    }
  }

  void task_done() {
    std::lock_guard lock(mutex);
    --tasks;
    idle.notify_all();
  }

  // Claims `flag` for a new run; false when a run already holds it (the request joins that one).
  bool claim(bool& flag) {
    std::lock_guard lock(mutex);
    if (flag) return false;
    flag = true;
    return true;
  }

  void release(Run& run) {
    std::lock_guard lock(mutex);
    if (!run.ended) run.flag = false;
    run.ended = true;
  }

  // Ends `run`, then sends its last status. The flag is released first, so a request that joined
  // always hears a status sent after it.
  void end_run(Run& run, std::optional<UpdateState> state, std::optional<std::string> error = std::nullopt) {
    release(run);
    if (state) send_status(parts.sink, *state, std::move(error));
  }

  // Whether `update` may be offered: it can be installed here (else one stderr line says why).
  bool installable(const PendingUpdate& update) {
    auto ready = parts.installer.can_install(update);
    if (!ready) parts.log("updater: " + update.version + " is not offered: " + ready.error());
    return ready.has_value();
  }

  // True the first time the user is to be asked about `version` in this process.
  bool first_offer(const std::string& version) {
    std::lock_guard lock(mutex);
    return offered.insert(version).second;
  }

  Status install(const PendingUpdate& pending) {
    return parts.installer.install(
        pending,
        [this](std::size_t chunk, std::optional<std::uint64_t> total) { send_progress(parts.sink, chunk, total); },
        [this] { send_status(parts.sink, UpdateState::downloaded); });
  }

  void dialog_run(Run& run) {
    auto checked = find_update(check_options, parts.transport);
    if (!checked) return end_run(run, UpdateState::error, checked.error());
    const std::optional<PendingUpdate>& found = *checked;
    // Declining either question still tells the page, which waits for an answer.
    if (!found || !found->should_install || !installable(*found) || !first_offer(found->version) ||
        !parts.ask_yes_no(install_question_title(settings.product_name),
                          install_question_message(settings.product_name, *found)))
      return end_run(run, UpdateState::up_to_date);
    if (auto installed = install(*found); !installed) return end_run(run, UpdateState::error, installed.error());
    send_status(parts.sink, UpdateState::done);
    if (!parts.ask_yes_no("Ready to Restart",
                          "The installation was successful, do you want to restart the application now?"))
      return end_run(run, UpdateState::up_to_date);
    // A restart that returns has failed: the new build waits on disk and the page goes on.
    parts.restart();
    end_run(run, UpdateState::up_to_date);
  }

  void notification_run(Run& run) {
    auto checked = find_update(check_options, parts.transport);
    if (!checked) return end_run(run, UpdateState::error, checked.error());
    const std::optional<PendingUpdate>& found = *checked;
    if (!found || !found->should_install || !installable(*found)) return end_run(run, UpdateState::up_to_date);
    {
      // Armed before the notice goes out: the page's install request may follow at once.
      std::lock_guard lock(mutex);
      armed = *found;
    }
    end_run(run, std::nullopt);
    send_notice(parts.sink, *found);
  }

  void armed_install_run(Run& run, const PendingUpdate& pending) {
    send_status(parts.sink, UpdateState::pending);
    auto installed = install(pending);
    if (installed)
      end_run(run, UpdateState::done);
    else
      end_run(run, UpdateState::error, installed.error());
  }
};

void log_to_stderr(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Updater::Updater(const UpdaterSettings& settings, UpdaterParts parts)
    : m_state(std::make_shared<State>(settings, std::move(parts))) {}

Updater::~Updater() = default;

void Updater::start() {
  if (m_state->settings.enabled && m_state->settings.dialog) on_check_request();
}

void Updater::on_check_request() {
  if (!m_state->settings.enabled || !m_state->claim(m_state->check_run)) return;
  if (m_state->settings.dialog)
    m_state->launch(m_state->check_run, [](State& state, State::Run& run) { state.dialog_run(run); });
  else
    m_state->launch(m_state->check_run, [](State& state, State::Run& run) { state.notification_run(run); });
}

void Updater::on_install_request() {
  if (!m_state->settings.enabled) return;
  std::optional<PendingUpdate> pending;
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->install_run) return;  // joins the installation under way
    pending.swap(m_state->armed);      // one-time: disarmed as it starts
    m_state->install_run = pending.has_value();
  }
  if (!pending) return send_status(m_state->parts.sink, UpdateState::error, std::string(kNothingToInstall));
  m_state->launch(m_state->install_run, [pending = std::move(*pending)](State& state, State::Run& run) {
    state.armed_install_run(run, pending);
  });
}

void Updater::wait_idle() {
  std::unique_lock lock(m_state->mutex);
  m_state->idle.wait(lock, [this] { return m_state->tasks == 0; });
}

bool Updater::busy() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->tasks > 0;
}

std::string install_question_title(const std::string& product_name) {
  return "A new version of " + product_name + " is available! ";
}

std::string install_question_message(const std::string& product_name, const PendingUpdate& update) {
  return product_name + " " + update.version + " is now available -- you have " + update.current_version +
         ".\n\nWould you like to install it now?\n\nRelease Notes:\n" + notes_excerpt(update.notes.value_or(""));
}

}  // namespace ql::updater
