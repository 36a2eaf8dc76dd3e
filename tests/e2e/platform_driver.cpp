// Drives the configured backend without a page, for test_platform.py: ordered posting from many threads,
// Yes/No questions asked from a worker, and quit with an exit code. Prints one line per result.
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "host/gtk_common/make_backend.hpp"
#include "host/platform/backend.hpp"

namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 500;

// Every thread posts numbered work; the main thread checks each thread's numbers arrive in order.
void post_from_threads(ql::host::platform::Platform& platform, std::vector<int>& last_seen,
                       std::atomic<int>& out_of_order, std::atomic<int>& ran) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        platform.post_to_main([&, t, i] {
          if (last_seen[t] != i - 1) ++out_of_order;
          last_seen[t] = i;
          ++ran;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

void print(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::unique_ptr<ql::host::platform::Backend> backend = ql::host::gtk::make_backend();
  ql::host::platform::Backend& platform = *backend;
  if (!platform.init(argc, argv)) return 3;

  std::vector<int> last_seen(kThreads, -1);
  std::atomic<int> out_of_order = 0, ran = 0;
  std::thread worker([&] {
    post_from_threads(platform, last_seen, out_of_order, ran);
    // Posted after everything above, so it runs after it: the count is complete here.
    platform.post_to_main([&] {
      std::printf("posted %d, ran %d, out of order %d\n", kThreads * kPerThread, ran.load(), out_of_order.load());
      std::fflush(stdout);
    });
    for (const char* title : {"First question", "Second question", "Third question"})
      print(platform.ask_yes_no(title, "Answer this question.") ? "answer yes" : "answer no");
    platform.quit(5);
  });
  worker.detach();
  return platform.run();
}
