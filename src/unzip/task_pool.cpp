#include "unzip/task_pool.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace ql::unzip {

void TaskPool::submit(Task task, Urgency urgency) {
  {
    std::lock_guard lock(m_mutex);
    (urgency == Urgency::first ? m_urgent : m_tasks).push_back(std::move(task));
  }
  m_changed.notify_one();
}

void TaskPool::work(unsigned thread) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return !m_urgent.empty() || !m_tasks.empty() || m_running == 0; });
    auto& queue = m_urgent.empty() ? m_tasks : m_urgent;
    if (queue.empty()) break;
    auto task = std::move(queue.front());
    queue.pop_front();
    ++m_running;
    lock.unlock();
    task(thread);
    task = nullptr;  // whatever the task held goes before the lock is taken again
    lock.lock();
    --m_running;
    if (m_urgent.empty() && m_tasks.empty() && m_running == 0) break;
  }
  m_changed.notify_all();  // the queue may be done: let the others see it
}

void TaskPool::run() {
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < m_threads; ++i) {
    try {
      helpers.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      break;  // fewer threads still get through the queue
    }
  }
  work(0);
}

}  // namespace ql::unzip
