// Times answer_scheme_request for every embedded page file (decompression included, as each real
// request does) and prints the slowest, in microseconds. Built by bench/startup.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/assets/assets.hpp"
#include "host/assets/scheme.hpp"

int main() {
  using Clock = std::chrono::steady_clock;
  const ql::host::assets::AssetTable& table = ql::host::assets::AssetTable::embedded();
  std::string worst_key;
  double worst_us = 0, worst_min_us = 0;
  std::size_t worst_size = 0;
  for (const ql::host::assets::AssetEntry& entry : table.entries()) {
    const std::string url = std::string(ql::host::assets::kSchemeOrigin) + std::string(entry.key);
    std::vector<double> times;
    std::size_t size = 0;
    // With 101 samples, index 50 of the sorted times is the exact median: 50 samples lie on either
    // side, so a single slow run cannot shift the result much.
    for (int i = 0; i < 101; ++i) {
      const auto start = Clock::now();
      const auto response = ql::host::assets::answer_scheme_request(table, url);
      times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      // Read after the clock has stopped, so this line adds nothing to the sample; a request
      // without an answer counts as 0 bytes.
      size = response ? response->body.size() : 0;
    }
    std::sort(times.begin(), times.end());
    // Both times kept belong to the same entry: the fastest printed is that of the file with the
    // worst median, not the fastest of the whole table. On a tie the earlier entry stays.
    if (times[50] > worst_us)
      worst_us = times[50], worst_min_us = times[0], worst_key = std::string(entry.key), worst_size = size;
  }
  std::printf("worst asset request: %s (%zu bytes, %zu compressed): median %.0f us, fastest %.0f us (101 requests)\n",
              worst_key.c_str(), worst_size, table.find(worst_key)->compressed.size(), worst_us, worst_min_us);
  return 0;
}
