#include "unzip/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ql::unzip {
namespace {

using namespace std::chrono_literals;

// A task of an ordering case: its one-letter name, its urgency, and the tasks it queues as it runs.
// Upper-case names are queued as Urgency::first, lower-case ones as normal.
struct Planned {
  char name;
  std::string queues;  // the names this task submits when it runs, in this order
};

Urgency urgency_of(char name) {
  return std::isupper(static_cast<unsigned char>(name)) ? Urgency::first : Urgency::normal;
}

// Names in the order they start; safe to call from any task.
class StartOrder {
 public:
  void add(char name, unsigned thread) {
    std::lock_guard lock(m_mutex);
    m_names += name;
    m_threads.insert(thread);
  }
  std::string names() const {
    std::lock_guard lock(m_mutex);
    return m_names;
  }
  std::set<unsigned> threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  mutable std::mutex m_mutex;
  std::string m_names;
  std::set<unsigned> m_threads;
};

// Submits `name` to `pool`; when it runs it records itself, then submits what the plan says it queues.
void submit_planned(TaskPool& pool, const std::map<char, std::string>& plan, char name, StartOrder& order) {
  pool.submit(
      [&pool, &plan, name, &order](unsigned thread) {
        order.add(name, thread);
        auto found = plan.find(name);
        if (found == plan.end()) return;
        for (char child : found->second) submit_planned(pool, plan, child, order);
      },
      urgency_of(name));
}

struct OrderCase {
  const char* label;
  std::string queued;         // submitted before run(), in this order
  std::vector<Planned> plan;  // what tasks queue while they run
  std::string expected;       // the order the tasks start in
};

const OrderCase kOrderCases[] = {
    {"normal tasks run in the order queued", "abcd", {}, "abcd"},
    {"first tasks run in the order queued", "ABC", {}, "ABC"},
    {"every first task runs before every normal one", "aBcDe", {}, "BDace"},
    {"a first task queued by a running task runs next", "ab", {{'a', "X"}}, "aXb"},
    {"a normal task queued by a running task runs after those already waiting", "ab", {{'a', "x"}}, "abx"},
    {"first tasks queued later keep their order behind the waiting first tasks", "AB", {{'A', "C"}}, "ABC"},
    {"a running normal task's first tasks overtake the waiting normal ones", "abc", {{'a', "xYZ"}}, "aYZbcx"},
    {"chains of queued tasks all run", "a", {{'a', "b"}, {'b', "C"}, {'C', "d"}}, "abCd"},
    {"an empty queue runs nothing", "", {}, ""},
};

std::map<char, std::string> plan_map(const std::vector<Planned>& plan) {
  std::map<char, std::string> map;
  for (const auto& p : plan) map[p.name] = p.queues;
  return map;
}

// On one thread the contract's order is the exact start order.
TEST(TaskPool, OneThreadRunsFirstTasksBeforeNormalOnesEachInTheOrderQueued) {
  for (const auto& c : kOrderCases) {
    TaskPool pool(1);
    const auto plan = plan_map(c.plan);
    StartOrder order;
    for (char name : c.queued) submit_planned(pool, plan, name, order);
    pool.run();
    EXPECT_EQ(order.names(), c.expected) << c.label;
    if (!c.expected.empty()) {
      EXPECT_EQ(order.threads(), (std::set<unsigned>{0})) << c.label;
    }
  }
}

// With every other thread held inside a task, the one free thread takes the queue in the contract's
// order: the order is the queue's, whichever thread takes a task.
TEST(TaskPool, SeveralThreadsTakeTheQueueInTheSameOrder) {
  constexpr unsigned kThreads = 4;
  for (const auto& c : kOrderCases) {
    if (c.expected.empty()) continue;
    TaskPool pool(kThreads);
    const auto plan = plan_map(c.plan);
    StartOrder order;
    std::mutex mutex;
    std::condition_variable changed;
    unsigned arrived = 0;
    bool all_arrived = true;
    for (unsigned i = 0; i < kThreads; ++i) {
      pool.submit(
          [&](unsigned) {
            std::unique_lock lock(mutex);
            if (++arrived == kThreads) {
              // Every thread is now inside one of these tasks: this one queues the case and returns.
              lock.unlock();
              changed.notify_all();
              for (char name : c.queued) submit_planned(pool, plan, name, order);
              return;
            }
            if (!changed.wait_for(lock, 10s, [&] { return arrived == kThreads; })) all_arrived = false;
            lock.unlock();
            // Held until the free thread has run the whole case.
            for (auto deadline = std::chrono::steady_clock::now() + 10s;
                 order.names().size() < c.expected.size() && std::chrono::steady_clock::now() < deadline;)
              std::this_thread::sleep_for(1ms);
          },
          Urgency::first);
    }
    pool.run();
    ASSERT_TRUE(all_arrived) << "the pool did not run " << kThreads << " tasks at once";
    EXPECT_EQ(order.names(), c.expected) << c.label;
    EXPECT_EQ(order.threads().size(), 1u) << c.label;
  }
}

// run() returns only when every task has run, also those queued by tasks on other threads at the
// last moment: a chain in which each task queues the next leaves the queue empty between links.
TEST(TaskPool, RunReturnsOnlyWhenEveryTaskHasRun) {
  const struct {
    unsigned threads;
    int chain;    // each link queues the next
    int fan_out;  // each task of a tree queues this many, three levels deep
  } cases[] = {{1, 50, 3}, {2, 200, 4}, {3, 200, 4}, {8, 300, 5}, {16, 300, 5}};
  for (const auto& c : cases) {
    TaskPool pool(c.threads);
    EXPECT_EQ(pool.threads(), c.threads);
    std::atomic<int> links{0};
    std::atomic<int> nodes{0};
    std::atomic<bool> thread_in_range{true};
    std::atomic<bool> zero_is_the_caller{true};
    const auto caller = std::this_thread::get_id();
    auto note_thread = [&](unsigned thread) {
      if (thread >= c.threads) thread_in_range = false;
      if (thread == 0 && std::this_thread::get_id() != caller) zero_is_the_caller = false;
    };
    std::function<void(unsigned)> link = [&](unsigned thread) {
      note_thread(thread);
      if (links.fetch_add(1) + 1 < c.chain) pool.submit(link);
    };
    std::function<void(int, unsigned)> node = [&](int depth, unsigned thread) {
      note_thread(thread);
      nodes.fetch_add(1);
      if (depth == 3) return;
      for (int i = 0; i < c.fan_out; ++i)
        pool.submit([&, depth](unsigned t) { node(depth + 1, t); }, i % 2 ? Urgency::first : Urgency::normal);
    };
    pool.submit(link);
    pool.submit([&](unsigned t) { node(0, t); });
    pool.run();
    const int tree = 1 + c.fan_out + c.fan_out * c.fan_out + c.fan_out * c.fan_out * c.fan_out;
    EXPECT_EQ(links.load(), c.chain) << c.threads << " threads";
    EXPECT_EQ(nodes.load(), tree) << c.threads << " threads";
    EXPECT_TRUE(thread_in_range) << c.threads << " threads";
    EXPECT_TRUE(zero_is_the_caller) << c.threads << " threads";
  }
}

// Each task runs exactly once, and no two tasks run on the same thread index at once (so state
// kept per thread index is never shared).
TEST(TaskPool, EachTaskRunsOnceAndAThreadIndexRunsOneTaskAtATime) {
  for (unsigned threads : {2u, 5u, 16u}) {
    TaskPool pool(threads);
    constexpr int kTasks = 2000;
    std::vector<std::atomic<int>> runs(kTasks);
    std::vector<std::atomic<int>> busy(threads);
    std::atomic<bool> shared{false};
    for (int i = 0; i < kTasks; ++i) {
      pool.submit(
          [&, i](unsigned thread) {
            if (busy[thread].fetch_add(1) != 0) shared = true;
            runs[i].fetch_add(1);
            if (i % 7 == 0) std::this_thread::yield();
            busy[thread].fetch_sub(1);
          },
          i % 3 ? Urgency::normal : Urgency::first);
    }
    pool.run();
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << ", " << threads << " threads";
    EXPECT_FALSE(shared) << threads << " threads";
  }
}

TEST(TaskPool, NoThreadsMeansOne) {
  TaskPool pool(0);
  EXPECT_EQ(pool.threads(), 1u);
  StartOrder order;
  pool.submit([&](unsigned thread) { order.add('a', thread); });
  pool.run();
  EXPECT_EQ(order.names(), "a");
  EXPECT_EQ(order.threads(), (std::set<unsigned>{0}));
}

}  // namespace
}  // namespace ql::unzip
