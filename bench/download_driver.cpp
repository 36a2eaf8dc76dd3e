// Bench driver: runs the download and checkfilesize commands as the program does, counting
// events, and prints "key=value" lines for bench/download.sh.
//   download_driver download URL PATH [CHUNK_SIZE]   (the command's own client; else this chunk size, 0: as libcurl delivers)
//   download_driver checkfilesize URL REPEATS
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands/client_options.hpp"
#include "commands/download.hpp"
#include "commands/filesize.hpp"
#include "downloader/download_to_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what the page would receive; the payload is built like the bridge's so its cost counts.
class CountingSink : public ql::support::EventSink {
 public:
  // The event name and window label are ignored. Relaxed order is enough for the counter because
  // no other data is published through it; the payload must be readable as an unsigned 64-bit
  // number.
  void emit(std::string_view, std::optional<std::string>, ql::Json payload) override {
    m_count.fetch_add(1, std::memory_order_relaxed);
    m_last = payload.get<std::uint64_t>();
  }
  std::uint64_t count() const { return m_count.load(); }
  std::uint64_t last() const { return m_last; }

 private:
  std::atomic<std::uint64_t> m_count{0};
  std::uint64_t m_last = 0;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The peak covers the whole process since its start and never falls, so it must be read after the
// work being measured. Linux gives ru_maxrss in KiB.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Both ways of downloading report into the same sink and the same status, so one check and one
// print below serve them. A failure prints no figures, only the error, and returns 1.
int run_download(const std::string& url, const std::string& path, const char* chunk_size) {
  CountingSink sink;
  auto start = Clock::now();
  ql::Status done;
  if (chunk_size) {
    auto options = ql::commands::command_client_options();
    // Only the chunk size differs from the options the commands use. Text that does not start with
    // a number parses as 0.
    options.chunk_size = std::strtoull(chunk_size, nullptr, 10);
    ql::downloader::Client client(options);
    done = ql::downloader::download_to_file(client, url, path,
                                            [&](std::uint64_t p) { sink.emit("downloadProcent", {}, p); });
  } else {
    // The value of a successful answer is dropped; only an error is copied, and otherwise `done`
    // keeps its initial state, which the check below takes as success.
    auto answer = ql::commands::download(url, path, "QuilloreLoader", sink);
    if (!answer) done = ql::fail(answer.error());
  }
  // Taken before any printing. In the chunk size branch the time also includes creating and
  // destroying the client.
  double elapsed = seconds_since(start);
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
    return 1;
  }
  std::printf("seconds=%.6f\nevents=%llu\nlast=%llu\npeak_rss_kib=%ld\n", elapsed,
              static_cast<unsigned long long>(sink.count()), static_cast<unsigned long long>(sink.last()),
              peak_rss_kib());
  return 0;
}

// The first failure ends the run without a mean. The size printed is that of the last request, and
// the mean divides the total time: 0.5 s over 10 repeats gives 0.5 * 1000 / 10 = 50 ms.
int run_checkfilesize(const std::string& url, int repeats) {
  std::string size;
  auto start = Clock::now();
  for (int i = 0; i < repeats; ++i) {
    auto answer = ql::commands::checkfilesize(url);
    if (!answer) {
      std::fprintf(stderr, "checkfilesize failed: %s\n", answer.error().c_str());
      return 1;
    }
    size = *answer;
  }
  std::printf("size=%s\nmean_ms=%.3f\n", size.c_str(), seconds_since(start) * 1000 / repeats);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // argc counts the program name too: 4 is download with URL and PATH, 5 adds CHUNK_SIZE, and a
  // null pointer tells run_download that none was given.
  if (mode == "download" && (argc == 4 || argc == 5))
    return run_download(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
  if (mode == "checkfilesize" && argc == 4) return run_checkfilesize(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: %s download URL PATH [CHUNK_SIZE] | checkfilesize URL REPEATS\n", argv[0]);
  return 2;
}
