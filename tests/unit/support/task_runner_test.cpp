#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/task_runner.hpp"

namespace ql::support {
namespace {

using namespace std::chrono_literals;

// Counts arrivals; every arrival waits until `expected` have arrived (or a generous deadline
// passes, so a broken pool fails instead of hanging).
struct Rendezvous {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool arrive_and_wait(int expected) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, 30s, [&] { return arrived >= expected; });
  }
};

TEST(ThreadPool, GrowsSoThatBlockedTasksDoNotStarveLaterOnes) {
  constexpr int kTasks = 12;
  Rendezvous all;
  std::atomic<int> met{0};
  ThreadPool pool({.core_threads = 2});
  for (int i = 0; i < kTasks; ++i)
    pool.spawn([&] {
      if (all.arrive_and_wait(kTasks)) ++met;
    });
  pool.wait_idle();
  EXPECT_EQ(met.load(), kTasks);
  EXPECT_GE(pool.thread_count(), 2u);
}

TEST(ThreadPool, ExtraThreadsEndWhenIdleAndCoreThreadsStay) {
  constexpr int kTasks = 6;
  Rendezvous all;
  ThreadPool pool({.core_threads = 2, .idle_timeout = 20ms});
  for (int i = 0; i < kTasks; ++i) pool.spawn([&] { all.arrive_and_wait(kTasks); });
  pool.wait_idle();
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (pool.thread_count() > 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(ThreadPool, RunsTasksOffTheCallingThreadAndSurvivesThrowingTasks) {
  std::atomic<int> on_caller{0}, ran{0};
  auto caller = std::this_thread::get_id();
  testing::internal::CaptureStderr();
  {
    ThreadPool pool({.core_threads = 1});
    pool.spawn([] { throw std::runtime_error("task failure"); });
    for (int i = 0; i < 20; ++i)
      pool.spawn([&] {
        ++ran;
        if (std::this_thread::get_id() == caller) ++on_caller;
      });
  }  // the destructor runs what is queued
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "worker task ended with an exception: task failure\n");
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(on_caller.load(), 0);
}

TEST(ThreadPool, DestructorFinishesEveryQueuedTask) {
  std::atomic<int> done{0};
  {
    ThreadPool pool({.core_threads = 1});
    for (int i = 0; i < 100; ++i) pool.spawn([&] { ++done; });
  }
  EXPECT_EQ(done.load(), 100);
}

// In a child process run as a user of its own with room for `threads` threads: 0 when `body`
// returns true within 10 s.
int with_thread_limit(rlim_t threads, const std::function<bool()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    const rlimit limit{threads, threads};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A task the system has no thread for runs once or not at all, and the pool still ends.
TEST(ThreadPool, NoThreadToBeHad) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as a user of its own";
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "ThreadSanitizer starts a thread of its own, which the limit counts";
#endif
  // Only the child's main thread fits: spawn throws, the task never runs, the pool's end returns.
  EXPECT_EQ(with_thread_limit(1,
                              [] {
                                std::atomic<int> runs{0};
                                {
                                  ThreadPool pool;
                                  try {
                                    pool.spawn([&] { ++runs; });
                                    return false;
                                  } catch (const std::system_error&) {
                                  }
                                }
                                return runs == 0;
                              }),
            0);
  // One worker fits and is busy: the next task waits for it instead of failing.
  EXPECT_EQ(with_thread_limit(2,
                              [] {
                                std::atomic<int> runs{0};
                                std::atomic<bool> release{false};
                                ThreadPool pool;
                                pool.spawn([&] {
                                  while (!release) std::this_thread::sleep_for(1ms);
                                });
                                pool.spawn([&] { ++runs; });
                                release = true;
                                pool.wait_idle();
                                return runs == 1 && pool.thread_count() == 1;
                              }),
            0);
}

}  // namespace
}  // namespace ql::support
