/*
 * Stands in for the platform by queueing posted work for one worker thread and keeping text
 * records of the other calls. post_to_main fills the queue and run takes items from it in order,
 * while record and ask_yes_no write from whichever thread calls them. One mutex guards the queue,
 * the records, the answers and both flags, and one condition variable serves the worker as well as
 * drain. Tests queue their answers before the code under test asks, then read the records through
 * scripts, window_ops or questions.
 */
#pragma once
// A Platform without a display for unit tests: main-thread work runs on one background thread in
// order, evaluations and window operations are recorded, questions answer from a queue.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/platform/platform.hpp"

namespace ql::test {

class RecordingPlatform : public host::platform::Platform {
 public:
  RecordingPlatform() : m_thread([this] { run(); }) {}
  // Work still queued at this point runs before the join returns, because run leaves its loop only
  // once the queue is empty.
  ~RecordingPlatform() override {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

  void post_to_main(std::function<void()> work) override {
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(work));
    }
    m_cv.notify_all();
  }
  void evaluate(const std::string& label, const std::string& script) override {
    record(label + ": " + script, m_scripts);
  }
  bool ask_yes_no(const std::string& title, const std::string& message) override {
    std::lock_guard lock(m_mutex);
    m_questions.push_back(title + "\n" + message);
    // The question is recorded even when no answer is queued, so a test can check an unexpected
    // one.
    if (m_answers.empty()) return false;
    bool answer = m_answers.front();
    m_answers.pop_front();
    return answer;
  }
  void window_show(const std::string& label) override { record("show " + label, m_window_ops); }
  void window_hide(const std::string& label) override { record("hide " + label, m_window_ops); }
  void window_focus(const std::string& label) override { record("focus " + label, m_window_ops); }
  void window_set_decorations(const std::string& label, bool on) override {
    record(std::string("decorations ") + (on ? "on " : "off ") + label, m_window_ops);
  }
  void window_start_drag(const std::string& label) override { record("drag " + label, m_window_ops); }
  void window_toggle_maximize(const std::string& label) override { record("maximize " + label, m_window_ops); }
  void window_toggle_inspector(const std::string& label) override { record("inspector " + label, m_window_ops); }
  // Throwing satisfies [[noreturn]] while keeping the test process alive; the caller catches
  // QuitCalled and reads the code from it.
  [[noreturn]] void quit(int exit_code) override { throw QuitCalled{exit_code}; }

  struct QuitCalled {
    int exit_code;
  };

  // Answers for the next questions, in order; an empty queue answers No.
  void queue_answers(std::vector<bool> answers) {
    std::lock_guard lock(m_mutex);
    m_answers.insert(m_answers.end(), answers.begin(), answers.end());
  }

  // Waits until everything posted so far has run, then returns the evaluated scripts.
  std::vector<std::string> scripts() {
    drain();
    std::lock_guard lock(m_mutex);
    return m_scripts;
  }
  std::vector<std::string> window_ops() {
    drain();
    std::lock_guard lock(m_mutex);
    return m_window_ops;
  }
  std::vector<std::string> questions() {
    // Unlike scripts and window_ops, this does not drain first, so questions from work still
    // pending may be absent.
    std::lock_guard lock(m_mutex);
    return m_questions;
  }

  // Blocks until the main-thread queue is empty and idle.
  void drain() {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough, since the last item may still be running after it was popped;
    // m_busy covers that gap. Posted work must not call this, as it would wait for itself to
    // finish.
    m_cv.wait(lock, [this] { return m_queue.empty() && !m_busy; });
  }

 private:
  void record(std::string entry, std::vector<std::string>& into) {
    // Takes the mutex itself, so callers must not already hold it.
    std::lock_guard lock(m_mutex);
    into.push_back(std::move(entry));
  }
  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_queue.empty() && m_stop) return;
      auto work = std::move(m_queue.front());
      m_queue.pop_front();
      m_busy = true;
      // The lock is released while the work runs, because the work may post more or call a
      // recording method, and both lock the same mutex.
      lock.unlock();
      work();
      lock.lock();
      m_busy = false;
      // Wakes threads waiting in drain, whose condition can become true only here.
      m_cv.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::string> m_scripts, m_window_ops, m_questions;
  std::deque<bool> m_answers;
  bool m_busy = false;
  bool m_stop = false;
  // Declared last so that the mutex, queue and flags are already constructed when the thread
  // starts using them.
  std::thread m_thread;
};

}  // namespace ql::test
