#pragma once
// A set of threads that take closures from one queue until it is empty and nothing runs; tasks
// may add further tasks while they run. Each task learns which thread runs it (0 .. threads-1),
// so that it can use state kept per thread.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace ql::unzip {

enum class Urgency { normal, first };

class TaskPool {
 public:
  using Task = std::function<void(unsigned thread)>;
  explicit TaskPool(unsigned threads) : m_threads(threads ? threads : 1) {}
  unsigned threads() const { return m_threads; }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task`; tasks of `Urgency::first` run before every normal one, each kind in the order
  // queued. Tasks must not throw.
  void submit(Task task, Urgency urgency = Urgency::normal);

  // Runs the queue on this thread and on helper threads; returns when every task has run.
  void run();

 private:
  void work(unsigned thread);

  unsigned m_threads;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Task> m_urgent;
  std::deque<Task> m_tasks;
  unsigned m_running = 0;
};

}  // namespace ql::unzip
