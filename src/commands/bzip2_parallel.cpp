#include "commands/bzip2_parallel.hpp"

#include <isa-l/crc.h>

#include "commands/entry_decoder.hpp"

namespace ql::commands {

Bzip2Parallel::Bzip2Parallel(const ZipEntry& entry, RawEntryReader raw, Bzip2Layout layout, UniqueFd file,
                             DecoderGate& gate, Finish finish)
    : m_entry(entry), m_raw(raw), m_layout(std::move(layout)), m_file(std::move(file)), m_gate(gate),
      m_finish(std::move(finish)), m_done(m_layout.starts.size()) {}

Result<MappedBuffer> Bzip2Parallel::decode(std::size_t index) {
  {
    std::lock_guard lock(m_mutex);
    if (m_failed) return fail("skipped");
  }
  DecoderGate::Pass pass(m_gate);
  return decode_bzip2_block(m_raw, m_layout, index, m_entry.size);
}

Status Bzip2Parallel::write(const MappedBuffer& data) {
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

std::size_t Bzip2Parallel::run_block(unsigned thread, std::size_t index) {
  auto data = decode(index);
  std::unique_lock lock(m_mutex);
  m_done[index] = std::move(data);
  if (m_writing) return 0;  // the thread writing now takes this block too
  m_writing = true;
  std::size_t settled = 0;
  while (m_next < m_done.size() && m_done[m_next]) {
    auto block = std::move(*m_done[m_next]);
    m_done[m_next].reset();
    const bool failed = m_failed;
    lock.unlock();
    const bool ok = !failed && block && write(*block);
    block = Result<MappedBuffer>(fail(""));  // frees the data outside the lock
    lock.lock();
    if (!ok) m_failed = true;
    ++m_next;
    ++settled;
  }
  m_writing = false;
  const bool finished = m_next == m_done.size();
  lock.unlock();
  if (finished) m_finish(thread, m_file.get(), verdict());
  return settled;
}

void BlockFeeder::add(std::shared_ptr<Bzip2Parallel> entry) {
  {
    std::lock_guard lock(m_mutex);
    for (std::size_t i = 0; i < entry->blocks(); ++i) m_pending.emplace_back(entry, i);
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
  while (m_free > 0 && !m_pending.empty()) {
    auto [entry, index] = std::move(m_pending.front());
    m_pending.pop_front();
    --m_free;
    m_pool.submit([this, entry = std::move(entry), index = index](unsigned thread) {
      release(entry->run_block(thread, index));
    }, Urgency::first);
  }
}

}  // namespace ql::commands
