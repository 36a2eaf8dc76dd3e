#pragma once
// A large deflated entry decoded in pieces on a task pool. The compressed stream is cut at block
// boundaries found by searching; every piece is first decoded without its history to learn its
// length and its last 32 KB, the histories are then chained from the first piece on, and finally
// each piece is decoded for real, with its history, and written at its place in the file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/handles.hpp"
#include "unzip/task_pool.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::unzip {

class DeflateParallel : public std::enable_shared_from_this<DeflateParallel> {
 public:
  // Called once at the end: with nothing when the file holds the entry's data with its size and
  // CRC-32, else with a failure (the file then holds a partial result).
  using Finish = std::function<void(unsigned thread, int fd, Status pieces)>;

  // `piece_size`: the compressed bytes per piece.
  DeflateParallel(const ZipEntry& entry, RawEntryReader raw, support::UniqueFd file, std::uint64_t piece_size,
                  Finish finish);

  // Queues the first tasks; the rest follow from them.
  void start(TaskPool& pool);

 private:
  struct Piece {
    std::uint64_t from = 0;              // where the search for its first block starts (bit)
    std::optional<std::uint64_t> start;  // its first block (bit)
    std::uint64_t size = 0;
    std::uint64_t offset = 0;          // in the file
    std::vector<std::uint16_t> marks;  // its last 32 KB, before the history is known
    std::vector<std::uint8_t> window;  // the same, known
    std::uint32_t crc = 0;
  };

  using Step = void (DeflateParallel::*)(std::size_t);
  void run_phase(TaskPool& pool, std::size_t count, Step step, void (DeflateParallel::*then)(TaskPool&, unsigned));
  void find(std::size_t index);
  void scan(std::size_t index);
  void inflate(std::size_t index);
  void after_find(TaskPool& pool, unsigned thread);
  void after_scan(TaskPool& pool, unsigned thread);
  void after_inflate(TaskPool& pool, unsigned thread);
  bool resolve_windows();
  void fail_piece() { m_failed.store(true); }

  const ZipEntry& m_entry;
  RawEntryReader m_raw;
  support::UniqueFd m_file;
  Finish m_finish;
  std::vector<Piece> m_pieces;
  std::atomic<std::size_t> m_pending{0};
  std::atomic<bool> m_failed{false};
};

}  // namespace ql::unzip
