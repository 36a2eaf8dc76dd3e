#pragma once
// A large BZIP2 entry extracted block by block on a task pool: blocks decode on any thread and
// are written in order by whichever thread completes the next one.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "support/handles.hpp"
#include "unzip/bzip2_blocks.hpp"
#include "unzip/mapped_buffer.hpp"
#include "unzip/task_pool.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::unzip {

// The most data of one block kept while it waits for its turn to be written. Blocks of data
// without long runs of one byte decode to at most 900 kB; a block of long runs can decode to
// 45 MB and is decoded again, straight to the file, when its turn comes.
constexpr std::size_t kHeldBlockSize = 2u << 20;

// Lets at most a fixed number of BZIP2 decoders run at once: each holds about 4.5 MB. Each pass
// lends its holder one of the gate's arenas, so decoders reuse their large arrays.
class DecoderGate {
 public:
  explicit DecoderGate(std::size_t decoders);
  class Pass {
   public:
    explicit Pass(DecoderGate& gate);
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    Bzip2Arena& arena() const { return *m_gate.m_arenas[m_slot]; }

   private:
    DecoderGate& m_gate;
    std::size_t m_slot;
  };

 private:
  std::mutex m_mutex;
  std::condition_variable m_freed;
  std::vector<std::unique_ptr<Bzip2Arena>> m_arenas;
  std::vector<std::size_t> m_free;
};

class Bzip2Parallel {
 public:
  // Called once, after the last block: with nothing when every block decoded and the data matched
  // the entry's size and CRC-32, else with a failure (the file then holds a partial result).
  using Finish = std::function<void(unsigned thread, int fd, Status blocks)>;

  Bzip2Parallel(const ZipEntry& entry, RawEntryReader raw, char level, support::UniqueFd file, DecoderGate& gate,
                Finish finish);

  // Makes room for the next block; its index.
  std::size_t add_block();
  // No more blocks follow; `complete` false when the stream did not end properly.
  void close(unsigned thread, bool complete);

  // Decodes block `index` and writes whatever is next in order; how many blocks this call wrote
  // or dropped (each block is written or dropped exactly once).
  std::size_t run_block(unsigned thread, std::size_t index, Bzip2Block block);

  // Whether a block failed: the blocks still to come need not be searched.
  bool failed();

 private:
  // A block decoded ahead of its turn to be written.
  struct Decoded {
    enum class State { held, too_large, failed };
    State state = State::failed;
    MappedBuffer data;
    Bzip2Block block;
  };
  Decoded decode(Bzip2Block block);
  // Writes `decoded`, decoding a block again now when it was too large to hold; false on a failure.
  bool write_decoded(const Decoded& decoded);
  Status write(std::span<const std::uint8_t> data);
  Status verdict() const;
  // Under the lock: whether this call is the one that ends the entry.
  bool take_finish();

  const ZipEntry& m_entry;
  RawEntryReader m_raw;
  char m_level;
  support::UniqueFd m_file;
  DecoderGate& m_gate;
  Finish m_finish;

  std::mutex m_mutex;
  std::deque<std::optional<Decoded>> m_done;
  std::size_t m_next = 0;
  bool m_writing = false;
  bool m_failed = false;
  bool m_closed = false;
  bool m_finished = false;
  std::uint64_t m_produced = 0;
  std::uint32_t m_crc = 0;
};

// Hands blocks of large BZIP2 entries to a pool, at most `slots` of them decoding or waiting to be
// written at once: each holds at most kHeldBlockSize of output.
class BlockFeeder {
 public:
  BlockFeeder(TaskPool& pool, unsigned slots) : m_pool(pool), m_free(slots) {}
  void add(std::shared_ptr<Bzip2Parallel> entry, std::size_t index, Bzip2Block block);

 private:
  struct Pending {
    std::shared_ptr<Bzip2Parallel> entry;
    std::size_t index;
    Bzip2Block block;
  };
  void pump();
  void release(std::size_t count);

  TaskPool& m_pool;
  std::mutex m_mutex;
  std::deque<Pending> m_pending;
  std::size_t m_free;
};

}  // namespace ql::unzip
