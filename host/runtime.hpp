#pragma once
// The worker pool that runs every command, service request and update task.
#include <functional>

namespace ql {

class WorkerPool {
 public:
  // Runs `task` on a worker thread, never the caller's. A task may block for as long as it needs
  // (a launcher's whole run): the pool grows instead of starving later tasks.
  virtual void spawn(std::function<void()> task) = 0;
  virtual ~WorkerPool() = default;

  // The process-wide pool, created on first use.
  static WorkerPool& shared();
};

}  // namespace ql
