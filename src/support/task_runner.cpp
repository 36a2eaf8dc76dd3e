#include "support/task_runner.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace ql::support {

ThreadPool::ThreadPool(ThreadPoolOptions options) : m_options(options) {}

ThreadPool::~ThreadPool() {
  std::unique_lock lock(m_mutex);
  m_stopping = true;
  m_wake.notify_all();
  m_changed.wait(lock, [this] { return m_threads == 0; });
}

void ThreadPool::spawn(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(task));
  if (m_queue.size() <= m_idle) {
    m_wake.notify_one();
    return;
  }
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (the system's limit). With workers alive the task stays queued for the
    // next free one; with none it would never run, so the caller hears of it and nothing runs it
    // later (an answer given for the failure is then the call's only one).
    if (m_threads > 0) return;
    m_queue.pop_back();
    throw;
  }
  ++m_threads;  // under the lock: the new thread cannot count itself out before this
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(m_mutex);
  return m_threads;
}

void ThreadPool::wait_idle() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_queue.empty() && m_idle == m_threads; });
}

// Waits for a task; false when this thread should end (pool stopping, or an extra thread idle
// for too long).
bool ThreadPool::take(std::unique_lock<std::mutex>& lock, std::function<void()>& task) {
  ++m_idle;
  for (;;) {
    if (!m_queue.empty()) break;
    if (m_stopping) {
      --m_idle;
      return false;
    }
    bool woken = m_wake.wait_for(lock, m_options.idle_timeout) == std::cv_status::no_timeout;
    if (!woken && m_queue.empty() && m_threads > m_options.core_threads) {
      --m_idle;
      return false;
    }
  }
  --m_idle;
  task = std::move(m_queue.front());
  m_queue.pop_front();
  return true;
}

void ThreadPool::work() {
  std::unique_lock lock(m_mutex);
  std::function<void()> task;
  while (take(lock, task)) {
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "worker task ended with an exception: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "worker task ended with an exception\n");
    }
    task = nullptr;
    lock.lock();
    m_changed.notify_all();
  }
  --m_threads;
  // Notified under the lock: the destructor cannot finish before this thread lets go of it.
  m_changed.notify_all();
}

TaskRunner& TaskRunner::shared() {
  // Never destroyed: at process exit a worker may still be waiting for a launcher.
  static ThreadPool* pool = new ThreadPool();
  return *pool;
}

}  // namespace ql::support
