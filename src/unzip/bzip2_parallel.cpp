/*
 * Decodes the blocks of a BZIP2 entry in whatever order threads reach them and puts their data
 * into the file in stream order. BlockFeeder spends a slot on a block and submits run_block, which
 * decodes under a DecoderGate pass, parks the result in m_done and, unless another thread is
 * already writing, writes onward from m_next. The number of blocks settled returns to the feeder
 * as free slots. close must follow the last add_block; whichever of close and run_block then finds
 * nothing left calls m_finish.
 */
#include "unzip/bzip2_parallel.hpp"

#include <isa-l/crc.h>

#include "unzip/entry_decoder.hpp"

namespace ql::unzip {

DecoderGate::DecoderGate(std::size_t decoders) {
  for (std::size_t slot = 0; slot < decoders; ++slot) {
    m_arenas.push_back(std::make_unique<Bzip2Arena>());
    m_free.push_back(slot);
  }
}

DecoderGate::Pass::Pass(DecoderGate& gate) : m_gate(gate) {
  std::unique_lock lock(m_gate.m_mutex);
  m_gate.m_freed.wait(lock, [&] { return !m_gate.m_free.empty(); });
  m_slot = m_gate.m_free.back();
  m_gate.m_free.pop_back();
}

DecoderGate::Pass::~Pass() {
  {
    std::lock_guard lock(m_gate.m_mutex);
    m_gate.m_free.push_back(m_slot);
  }
  m_gate.m_freed.notify_one();
}

Bzip2Parallel::Bzip2Parallel(const ZipEntry& entry, RawEntryReader raw, char level, support::UniqueFd file,
                             DecoderGate& gate, Finish finish)
    : m_entry(entry), m_raw(raw), m_level(level), m_file(std::move(file)), m_gate(gate), m_finish(std::move(finish)) {}

std::size_t Bzip2Parallel::add_block() {
  std::lock_guard lock(m_mutex);
  m_done.emplace_back();
  return m_done.size() - 1;
}

void Bzip2Parallel::close(unsigned thread, bool complete) {
  bool finish;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    if (!complete) m_failed = true;
    finish = take_finish();
  }
  if (finish) m_finish(thread, m_file.get(), verdict());
}

// The entry is over once the stream is closed, nobody is writing and m_next has passed the last
// block. For a stream without blocks it is close that sees this; m_finished keeps a second caller
// from finishing again.
bool Bzip2Parallel::take_finish() {
  if (m_finished || !m_closed || m_writing || m_next != m_done.size()) return false;
  m_finished = true;
  return true;
}

namespace {

// Keeps a block's data, up to kHeldBlockSize bytes.
class HeldSink final : public ByteSink {
 public:
  HeldSink() : m_data(kHeldBlockSize) {}
  Status write(std::span<const std::uint8_t> data) override {
    // A piece is taken whole or refused whole: with a capacity of 2 MiB, eight pieces of 256 KiB
    // fit and a ninth sets the flag.
    if (data.size() > m_data.capacity() - m_data.size()) {
      m_overflowed = true;
      return fail("too large to hold");
    }
    std::copy(data.begin(), data.end(), m_data.data() + m_data.size());
    m_data.set_size(m_data.size() + data.size());
    return {};
  }
  MappedBuffer take() { return std::move(m_data); }
  bool overflowed() const { return m_overflowed; }

 private:
  MappedBuffer m_data;
  bool m_overflowed = false;
};

// Hands data on to the entry's file, counted and checked.
template <typename Write>
class CallSink final : public ByteSink {
 public:
  explicit CallSink(Write write) : m_write(std::move(write)) {}
  Status write(std::span<const std::uint8_t> data) override { return m_write(data); }

 private:
  Write m_write;
};

}  // namespace

bool Bzip2Parallel::failed() {
  std::lock_guard lock(m_mutex);
  return m_failed;
}

Bzip2Parallel::Decoded Bzip2Parallel::decode(Bzip2Block block) {
  Decoded decoded;
  decoded.block = block;
  if (failed()) return decoded;
  DecoderGate::Pass pass(m_gate);
  try {
    HeldSink sink;
    auto done = decode_bzip2_block(m_raw, m_level, block, pass.arena(), sink);
    if (done) {
      decoded.state = Decoded::State::held;
      decoded.data = sink.take();
    } else if (sink.overflowed()) {
      // A refusal by the sink and damaged data both come back as a failure; the overflow flag
      // tells them apart, and only an overflow is worth a second decode.
      decoded.state = Decoded::State::too_large;
    }
  } catch (const std::exception&) {
    // out of memory: the entry is decoded again in order
  }
  return decoded;
}

bool Bzip2Parallel::write_decoded(const Decoded& decoded) {
  switch (decoded.state) {
    case Decoded::State::held: return write({decoded.data.data(), decoded.data.size()}).has_value();
    case Decoded::State::failed: return false;
    case Decoded::State::too_large: break;
  }
  try {
    // decode has given its pass back by now, so a thread never waits for one pass while holding
    // another, which could stall every decoder.
    DecoderGate::Pass pass(m_gate);
    CallSink sink([this](std::span<const std::uint8_t> data) { return write(data); });
    return decode_bzip2_block(m_raw, m_level, decoded.block, pass.arena(), sink).has_value();
  } catch (const std::exception&) {
    return false;
  }
}

Status Bzip2Parallel::write(std::span<const std::uint8_t> data) {
  // m_produced never passes the recorded size, so the subtraction cannot wrap: with 1000 recorded
  // and 900 produced, a piece of 150 is refused before the CRC or the file changes. m_writing
  // admits one writer at a time, so these counters need no lock.
  if (data.size() > m_entry.size - m_produced) return fail("longer than recorded");
  m_produced += data.size();
  m_crc = crc32_gzip_refl(m_crc, data.data(), data.size());
  FdSink sink(m_file.get());
  return sink.write(data);
}

Status Bzip2Parallel::verdict() const {
  if (m_failed) return fail("a block failed");
  if (m_produced != m_entry.size || m_crc != m_entry.crc) return fail("the data does not match the directory");
  return {};
}

std::size_t Bzip2Parallel::run_block(unsigned thread, std::size_t index, Bzip2Block block) {
  auto decoded = decode(block);
  std::unique_lock lock(m_mutex);
  m_done[index] = std::move(decoded);
  if (m_writing) return 0;  // the thread writing now takes this block too
  m_writing = true;
  std::size_t settled = 0;
  // If block 1 completes before block 0, its thread finds m_done[0] empty and returns 0; the
  // thread that completes block 0 then writes both and returns 2.
  while (m_next < m_done.size() && m_done[m_next]) {
    auto ready = std::move(*m_done[m_next]);
    m_done[m_next].reset();
    const bool failed = m_failed;
    lock.unlock();
    const bool ok = !failed && write_decoded(ready);
    ready = Decoded();  // frees the data outside the lock
    lock.lock();
    // After a failure later blocks are dropped unwritten but still counted, so their slots come
    // back and the entry can finish.
    if (!ok) m_failed = true;
    ++m_next;
    ++settled;
  }
  m_writing = false;
  const bool finish = take_finish();
  lock.unlock();
  if (finish) m_finish(thread, m_file.get(), verdict());
  return settled;
}

void BlockFeeder::add(std::shared_ptr<Bzip2Parallel> entry, std::size_t index, Bzip2Block block) {
  {
    std::lock_guard lock(m_mutex);
    m_pending.push_back({std::move(entry), index, block});
  }
  pump();
}

void BlockFeeder::release(std::size_t count) {
  if (count == 0) return;
  {
    std::lock_guard lock(m_mutex);
    m_free += count;
  }
  pump();
}

void BlockFeeder::pump() {
  std::lock_guard lock(m_mutex);
  // First in, first out matters: a decoded block keeps its slot until written, so the blocks
  // before it must have got theirs earlier, or waiting blocks could use up all slots.
  while (m_free > 0 && !m_pending.empty()) {
    Pending next = std::move(m_pending.front());
    m_pending.pop_front();
    --m_free;
    m_pool.submit([this, next = std::move(next)](
                      unsigned thread) { release(next.entry->run_block(thread, next.index, next.block)); },
                  Urgency::first);
  }
}

}  // namespace ql::unzip
