/*
 * Starts a new detached thread for each task, so a blocked one delays no other.
 */
#include "host/runtime.hpp"

#include <thread>

namespace ql {

namespace {
class ThreadPerTask final : public WorkerPool {
 public:
  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
};
}  // namespace

WorkerPool& WorkerPool::shared() {
  static ThreadPerTask pool;
  return pool;
}

}  // namespace ql
