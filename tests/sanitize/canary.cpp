// Makes one fault of the kind named by its argument and then prints "survived". Under a sanitizer
// build the report must make the process fail: that is what makes a report fail a test.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Kept out of the optimiser's sight so that every fault really happens.
volatile int g_sink;
void* volatile g_lost;

void use_after_free() {
  char* bytes = static_cast<char*>(std::malloc(8));
  std::memset(bytes, 0, 8);
  std::free(bytes);
  g_sink = bytes[g_sink];
}

void signed_overflow() {
  int value = 0x7fffffff - g_sink;
  value += 1 + g_sink;
  g_sink = value;
}

// The check normally runs at exit; run now, it ends the process as any other report does.
void leak() {
  g_lost = std::malloc(64);
  g_lost = nullptr;
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
}

// One slot per round, each in its own shadow word. A single round of two racing writers went
// unreported about once in a few hundred runs (the detector keeps only a sample of past accesses);
// with fresh rounds until one is reported, a sanitizer that reports at all fails the process.
constexpr int kRounds = 16;
long g_shared[kRounds * 8];

void race() {
  for (int round = 0; round < kRounds; ++round) {
    long& slot = g_shared[round * 8];
    std::thread other([&slot] {
      for (int i = 0; i < 1000; ++i) slot = slot + g_sink + 1;
    });
    for (int i = 0; i < 1000; ++i) slot = slot + g_sink + 1;
    other.join();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char* fault = argv[1];
  if (!std::strcmp(fault, "use-after-free"))
    use_after_free();
  else if (!std::strcmp(fault, "signed-overflow"))
    signed_overflow();
  else if (!std::strcmp(fault, "leak"))
    leak();
  else if (!std::strcmp(fault, "race"))
    race();
  else
    return 2;
  std::puts("survived");
  return 0;
}
