#pragma once
// Where tasks run: the worker pool behind every command, service request and update task.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace ql::support {

class TaskRunner {
 public:
  // Runs `task` on a worker thread, never the caller's. A task may block for as long as it needs
  // (a launcher's whole run): the pool grows instead of starving later tasks. Throws
  // std::system_error when no thread can be started and none runs: `task` then never runs.
  virtual void spawn(std::function<void()> task) = 0;
  virtual ~TaskRunner() = default;

  // The process-wide pool, created on first use.
  static TaskRunner& shared();
};

struct ThreadPoolOptions {
  std::size_t core_threads = 4;                    // kept even when idle
  std::chrono::milliseconds idle_timeout{30'000};  // an idle extra thread exits after this
};

// Threads are started on demand: a task that finds no idle worker gets a new thread, so blocked
// tasks never delay later ones. The destructor runs what is queued and waits for every thread.
class ThreadPool final : public TaskRunner {
 public:
  explicit ThreadPool(ThreadPoolOptions options = {});
  ~ThreadPool() override;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void spawn(std::function<void()> task) override;

  // Threads alive now, busy or idle.
  std::size_t thread_count() const;

  // Blocks until no task is queued or running.
  void wait_idle();

 private:
  void work();
  bool take(std::unique_lock<std::mutex>& lock, std::function<void()>& task);

  ThreadPoolOptions m_options;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_changed;  // a task finished or a thread ended
  std::deque<std::function<void()>> m_queue;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;
  bool m_stopping = false;
};

}  // namespace ql::support
