#include "unzip/bzip2_parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace ql::unzip {
namespace {

using namespace std::chrono_literals;

using Passes = std::vector<std::unique_ptr<DecoderGate::Pass>>;

// The gate's limit is the number of passes out at once; each pass holds one of its arenas.
TEST(DecoderGate, LendsUpToItsLimitAtOnceEachWithItsOwnArena) {
  for (std::size_t limit : {1u, 2u, 3u, 11u}) {
    DecoderGate gate(limit);
    Passes passes;
    std::set<const Bzip2Arena*> arenas;
    for (std::size_t i = 0; i < limit; ++i) {
      passes.push_back(std::make_unique<DecoderGate::Pass>(gate));
      arenas.insert(&passes.back()->arena());
    }
    EXPECT_EQ(arenas.size(), limit) << "limit " << limit;
  }
}

// A pass beyond the limit waits until one is given back, and then gets the arena given back.
TEST(DecoderGate, APassBeyondTheLimitWaitsForOneToBeGivenBack) {
  const struct {
    std::size_t limit;
    std::size_t released;  // which of the held passes is given back
  } cases[] = {{1, 0}, {2, 0}, {2, 1}, {4, 2}, {11, 10}};
  for (const auto& c : cases) {
    DecoderGate gate(c.limit);
    Passes passes;
    for (std::size_t i = 0; i < c.limit; ++i) passes.push_back(std::make_unique<DecoderGate::Pass>(gate));
    std::atomic<bool> got{false};
    std::atomic<const Bzip2Arena*> lent{nullptr};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      DecoderGate::Pass pass(gate);
      lent = &pass.arena();
      got = true;
      while (!done) std::this_thread::sleep_for(1ms);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got) << "limit " << c.limit << ": a pass beyond the limit was lent";
    const Bzip2Arena* given_back = &passes[c.released]->arena();
    passes[c.released].reset();
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !got && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(got) << "limit " << c.limit << ": the waiting pass was not lent once one was given back";
    EXPECT_EQ(lent.load(), given_back) << "limit " << c.limit;
    done = true;
    waiter.join();
  }
}

// Passes taken one after another reuse the gate's arenas: no more than the limit, ever.
TEST(DecoderGate, ArenasAreReusedFromPassToPass) {
  for (std::size_t limit : {1u, 3u}) {
    DecoderGate gate(limit);
    std::set<const Bzip2Arena*> seen;
    for (int i = 0; i < 50; ++i) {
      DecoderGate::Pass pass(gate);
      seen.insert(&pass.arena());
    }
    Passes held;
    for (int i = 0; i < 50; ++i) {
      held.push_back(std::make_unique<DecoderGate::Pass>(gate));
      seen.insert(&held.back()->arena());
      if (held.size() == limit) held.clear();
    }
    EXPECT_EQ(seen.size(), limit) << "limit " << limit;
  }
}

// Many threads through one gate: never more passes out than the limit, never one arena in two
// hands, and every thread gets through.
TEST(DecoderGate, ManyThreadsNeverHoldMoreThanTheLimitNorShareAnArena) {
  const struct {
    std::size_t limit;
    unsigned threads;
  } cases[] = {{1, 4}, {2, 8}, {3, 3}, {4, 16}, {11, 24}};
  for (const auto& c : cases) {
    DecoderGate gate(c.limit);
    constexpr int kRounds = 200;
    std::atomic<std::size_t> out{0};
    std::atomic<std::size_t> most{0};
    std::atomic<bool> shared{false};
    std::atomic<int> finished{0};
    std::map<const Bzip2Arena*, std::atomic<bool>> in_use;
    {
      // The arenas, found by taking every pass once.
      Passes all;
      for (std::size_t i = 0; i < c.limit; ++i) all.push_back(std::make_unique<DecoderGate::Pass>(gate));
      for (const auto& pass : all) in_use[&pass->arena()] = false;
    }
    std::atomic<bool> foreign{false};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          DecoderGate::Pass pass(gate);
          const std::size_t now = out.fetch_add(1) + 1;
          for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          auto found = in_use.find(&pass.arena());
          if (found == in_use.end()) {
            foreign = true;
          } else if (found->second.exchange(true)) {
            shared = true;
          }
          if ((round + t) % 5 == 0) std::this_thread::yield();
          if (found != in_use.end()) found->second = false;
          out.fetch_sub(1);
        }
        finished.fetch_add(1);
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(finished.load(), static_cast<int>(c.threads)) << "limit " << c.limit;
    EXPECT_LE(most.load(), c.limit) << "limit " << c.limit << ", " << c.threads << " threads";
    EXPECT_GE(most.load(), 1u);
    EXPECT_FALSE(shared) << "limit " << c.limit << ": one arena lent to two passes at once";
    EXPECT_FALSE(foreign) << "limit " << c.limit << ": a pass lent an arena that is not the gate's";
  }
}

}  // namespace
}  // namespace ql::unzip
