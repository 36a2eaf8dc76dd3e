/*
 * Decodes the blocks of a bzip2 entry on several threads and writes them to its file in order.
 * run_block parks each decoded block in m_done, and one thread at a time writes the blocks that
 * are ready from m_next on. After close, whichever thread finds every block settled calls
 * m_finish, once. BlockFeeder bounds the blocks submitted but not yet settled, while DecoderGate
 * bounds those being decoded at the same moment.
 */
#include "commands/bzip2_parallel.hpp"

#include <isa-l/crc.h>

#include "commands/entry_decoder.hpp"

namespace ql::commands {

DecoderGate::DecoderGate(std::size_t decoders) {
  for (std::size_t slot = 0; slot < decoders; ++slot) {
    m_arenas.push_back(std::make_unique<Bzip2Arena>());
    m_free.push_back(slot);
  }
}

// Blocks until a slot is free and holds it until destruction, so a Pass must not outlive its gate.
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

Bzip2Parallel::Bzip2Parallel(const ZipEntry& entry, RawEntryReader raw, char level, UniqueFd file, DecoderGate& gate,
                             Finish finish)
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

// Call with m_mutex held. It returns true at most once; an entry closed without any blocks
// finishes from close itself.
bool Bzip2Parallel::take_finish() {
  if (m_finished || !m_closed || m_writing || m_next != m_done.size()) return false;
  m_finished = true;
  return true;
}

Result<MappedBuffer> Bzip2Parallel::decode(Bzip2Block block) {
  {
    std::lock_guard lock(m_mutex);
    // A skipped block still gets a result in m_done, because m_next has to pass every block before
    // the entry can finish.
    if (m_failed) return fail("skipped");
  }
  DecoderGate::Pass pass(m_gate);
  try {
    return decode_bzip2_block(m_raw, m_level, block, m_entry.size, pass.arena());
  } catch (const std::exception& error) {
    return fail(error.what());  // out of memory: the entry is decoded again in order
  }
}

Status Bzip2Parallel::write(const MappedBuffer& data) {
  // m_produced never exceeds the recorded size, so the subtraction cannot wrap: with 8 of 10 bytes
  // written, a block of 3 is refused. The counters need no lock, as m_writing admits one writer at
  // a time.
  if (data.size() > m_entry.size - m_produced) return fail("longer than recorded");
  m_produced += data.size();
  m_crc = crc32_gzip_refl(m_crc, data.data(), data.size());
  FdSink sink(m_file.get());
  return sink.write({data.data(), data.size()});
}

Status Bzip2Parallel::verdict() const {
  if (m_failed) return fail("a block failed");
  if (m_produced != m_entry.size || m_crc != m_entry.crc) return fail("the data does not match the directory");
  return {};
}

// Returns how many blocks this call settled, not whether its own was written. If blocks 1 and 2
// are decoded before block 0, their calls return 0 and the call for block 0 returns 3.
std::size_t Bzip2Parallel::run_block(unsigned thread, std::size_t index, Bzip2Block block) {
  auto data = decode(block);
  std::unique_lock lock(m_mutex);
  m_done[index] = std::move(data);
  if (m_writing) return 0;  // the thread writing now takes this block too
  m_writing = true;
  std::size_t settled = 0;
  while (m_next < m_done.size() && m_done[m_next]) {
    // Moved out before unlocking, since add_block may append to m_done during the write.
    auto ready = std::move(*m_done[m_next]);
    m_done[m_next].reset();
    const bool failed = m_failed;
    lock.unlock();
    const bool ok = !failed && ready && write(*ready);
    ready = Result<MappedBuffer>(fail(""));  // frees the data outside the lock
    lock.lock();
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

// Oldest first matters: a decoded block keeps its permit until the earlier blocks of its entry are
// settled, so later blocks holding every permit would keep an earlier one from ever starting. The
// task's release locks m_mutex again, so submit must queue the task, not run it here.
void BlockFeeder::pump() {
  std::lock_guard lock(m_mutex);
  while (m_free > 0 && !m_pending.empty()) {
    Pending next = std::move(m_pending.front());
    m_pending.pop_front();
    --m_free;
    m_pool.submit([this, next = std::move(next)](unsigned thread) {
      release(next.entry->run_block(thread, next.index, next.block));
    }, Urgency::first);
  }
}

}  // namespace ql::commands
