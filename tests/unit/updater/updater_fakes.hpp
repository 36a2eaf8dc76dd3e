#pragma once
// Fakes for driving the Updater in tests: a recording event sink, answerable questions, an
// installer that reports progress, and a task runner whose threads are joined at the end.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/json.hpp"
#include "updater/flow.hpp"

namespace ql::updater::test {

// Records "<event> <payload>" per emission; a non-empty source label is recorded as a fault.
class RecordingSink : public support::EventSink {
 public:
  void emit(std::string_view event, std::optional<std::string> source_label, Json payload) override {
    std::lock_guard lock(m_mutex);
    std::string entry = std::string(event) + " " + payload.dump();
    if (source_label) entry += " (from " + *source_label + ")";
    m_events.push_back(std::move(entry));
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

// Records calls and can hold them open: while held, a call waits after recording itself, so a test
// can act while a question or an installation is under way.
class HeldCalls {
 public:
  void record_and_wait(std::string entry) {
    std::unique_lock lock(m_mutex);
    m_calls.push_back(std::move(entry));
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return !m_held; });
  }
  void hold() {
    std::lock_guard lock(m_mutex);
    m_held = true;
  }
  void release() {
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_cv.notify_all();
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_calls.size() >= count; });
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_calls;
  bool m_held = false;
};

// Answers from a queue (an empty queue answers No); `hold()` makes the next questions wait until
// `release()`.
class FakeQuestions {
 public:
  explicit FakeQuestions(std::deque<bool> answers = {}) : m_answers(std::move(answers)) {}
  // The questions' callback for UpdaterParts.
  AskYesNo ask() {
    return [this](const std::string& title, const std::string& message) { return ask_yes_no(title, message); };
  }
  bool ask_yes_no(const std::string& title, const std::string& message) {
    m_calls.record_and_wait(title + "|" + message);
    std::lock_guard lock(m_mutex);
    if (m_answers.empty()) return false;
    bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  void hold() { m_calls.hold(); }
  void release() { m_calls.release(); }
  void wait_for_questions(std::size_t count) { m_calls.wait_for(count); }
  std::vector<std::string> asked() { return m_calls.calls(); }

 private:
  HeldCalls m_calls;
  std::mutex m_mutex;
  std::deque<bool> m_answers;
};

// Answers `ready` before an offer; an installation reports two blocks (3 and 4 of 7 bytes), then
// the download, then runs `after_download` (which may throw) and answers `result`. Can be held open
// like FakeQuestions.
class FakeInstaller : public Installer {
 public:
  explicit FakeInstaller(Status result = {}, Status ready = {})
      : m_result(std::move(result)), m_ready(std::move(ready)) {}
  Status can_install(const PendingUpdate&) override { return m_ready; }
  Status install(const PendingUpdate& update, const ProgressCallback& progress,
                 const std::function<void()>& downloaded) override {
    m_calls.record_and_wait(update.version + " " + update.download_url);
    progress(3, 7);
    progress(4, 7);
    downloaded();
    if (after_download) after_download();
    return m_result;
  }
  std::function<void()> after_download;
  void hold() { m_calls.hold(); }
  void release() { m_calls.release(); }
  void wait_for_installs(std::size_t count) { m_calls.wait_for(count); }
  std::vector<std::string> installed() { return m_calls.calls(); }

 private:
  HeldCalls m_calls;
  Status m_result;
  Status m_ready;
};

// Runs each task on its own thread; joins them all when it goes away.
class ThreadPerTask final : public support::TaskRunner {
 public:
  ~ThreadPerTask() override {
    std::lock_guard lock(m_mutex);
    for (auto& t : m_threads) t.join();
  }
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back(std::move(task));
  }

 private:
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

inline const char* kUptodate = R"(quillore://update-status {"error":null,"status":"UPTODATE"})";

// `status` as the sink records it.
inline std::string status_event(const std::string& status, std::optional<std::string> error = std::nullopt) {
  return "quillore://update-status " + Json{{"status", status}, {"error", error ? Json(*error) : Json()}}.dump();
}

}  // namespace ql::updater::test
