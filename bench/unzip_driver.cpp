// Runs the loader's unzip command once: unzip_driver ARCHIVE OUTPUT. Prints the failure text and
// exits 1 on failure; with --rss also prints the peak resident set size in KiB.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "commands/unzip.hpp"

int main(int argc, char** argv) {
  const bool rss = argc == 4 && std::strcmp(argv[3], "--rss") == 0;
  if (argc != 3 && !rss) {
    std::fprintf(stderr, "usage: %s ARCHIVE OUTPUT [--rss]\n", argv[0]);
    return 2;
  }
  auto done = ql::commands::unzip(argv[1], argv[2]);
  if (rss) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kib %ld\n", usage.ru_maxrss);
  }
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}
