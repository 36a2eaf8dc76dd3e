/*
 * Inflates one deflate stream in pieces on a pool, through phases that each start when the last
 * task of the one before is done. find looks for a block start near each cut, scan measures each
 * piece's output and records its final window with references to unknown earlier data,
 * resolve_windows fills those in, and inflate decodes each piece for real and writes it at its own
 * offset. Pieces are shared without a lock: a task changes only its own piece, and the steps
 * between phases run alone. A failure sets m_failed, skips the remaining work and still ends in
 * after_inflate, which calls m_finish.
 */
#include "unzip/deflate_parallel.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "unzip/deflate_scan.hpp"
#include "unzip/mapped_buffer.hpp"

namespace ql::unzip {

namespace {

constexpr std::size_t kSearchBytes = 256 * 1024;  // how far a piece looks for its first block
constexpr std::size_t kBlockMargin = 512 * 1024;  // room to check that a found block decodes
constexpr std::size_t kPadding = 16;              // readable bytes after the data, for the decoder
constexpr std::size_t kInflateInput = 128 * 1024;
constexpr std::size_t kInflateOutput = 256 * 1024;

// Compressed bytes [from, from + length) with zeros after them; nothing on a read failure.
std::optional<MappedBuffer> read_bytes(const RawEntryReader& raw, std::uint64_t from, std::size_t length) {
  MappedBuffer buffer(length + kPadding);
  auto n = raw.read_at(from, buffer.data(), length);
  if (!n) return std::nullopt;
  buffer.set_size(*n);
  return buffer;
}

// pwrite takes its own offset, so threads can share the descriptor without disturbing each other's
// position. A short write continues where it stopped; a result of 0 counts as a failure, since
// retrying it might never end.
bool write_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

DeflateParallel::DeflateParallel(const ZipEntry& entry, RawEntryReader raw, support::UniqueFd file,
                                 std::uint64_t piece_size, Finish finish)
    : m_entry(entry), m_raw(raw), m_file(std::move(file)), m_finish(std::move(finish)) {
  // Piece positions count bits, because a deflate block can start inside a byte. piece_size must
  // be above zero for the loop to advance.
  for (std::uint64_t from = 0; from < raw.size(); from += piece_size) {
    m_pieces.emplace_back();
    m_pieces.back().from = from * 8;
  }
  // The stream's first block is at bit 0, so piece 0 needs no search and always survives
  // after_find.
  m_pieces.front().start = 0;
}

void DeflateParallel::start(TaskPool& pool) {
  run_phase(pool, m_pieces.size() - 1, &DeflateParallel::find, &DeflateParallel::after_find);
}

// Runs `step` for 1..count (find) or 0..count-1 (the others) and `then` after the last of them.
void DeflateParallel::run_phase(TaskPool& pool, std::size_t count, Step step,
                                void (DeflateParallel::*then)(TaskPool&, unsigned)) {
  // With a single piece there is nothing to find, and no task would ever count down to `then`.
  if (count == 0) {
    pool.submit([self = shared_from_this(), &pool, then](unsigned thread) { ((*self).*then)(pool, thread); },
                Urgency::first);
    return;
  }
  // Set before the first submit: a task may finish while others are still being submitted, and a
  // smaller count would let `then` start early.
  m_pending.store(count);
  const std::size_t first = step == &DeflateParallel::find ? 1 : 0;
  for (std::size_t i = first; i < first + count; ++i) {
    pool.submit(
        [self = shared_from_this(), &pool, step, then, i](unsigned thread) {
          try {
            if (!self->m_failed.load()) ((*self).*step)(i);
          } catch (const std::exception&) {
            self->fail_piece();  // out of memory: the entry is decoded again in one go
          }
          // fetch_sub returns the value before the subtraction, so the task that sees 1 is the
          // last. Failed and skipped tasks count down too, otherwise `then` would never run.
          if (self->m_pending.fetch_sub(1) == 1) ((*self).*then)(pool, thread);
        },
        Urgency::first);
  }
}

void DeflateParallel::find(std::size_t index) {
  Piece& piece = m_pieces[index];
  auto bytes = read_bytes(m_raw, piece.from / 8, kSearchBytes + kBlockMargin);
  if (!bytes) return fail_piece();
  const auto found = find_deflate_block({bytes->data(), bytes->size()}, 0, kSearchBytes * 8);
  // The search result is relative to the piece's first byte. A block found 77 bits into a piece
  // from bit 8388608 starts at 8388685, which is bit 5 of byte 1048585.
  if (found) piece.start = piece.from + *found;
}

void DeflateParallel::after_find(TaskPool& pool, unsigned thread) {
  // Pieces without a block of their own are joined to the one before.
  std::erase_if(m_pieces, [](const Piece& piece) { return !piece.start; });
  if (m_failed.load()) return after_inflate(pool, thread);
  run_phase(pool, m_pieces.size(), &DeflateParallel::scan, &DeflateParallel::after_scan);
}

void DeflateParallel::scan(std::size_t index) {
  Piece& piece = m_pieces[index];
  const std::uint64_t first_byte = *piece.start / 8;
  const bool last = index + 1 == m_pieces.size();
  // Rounded up because two pieces can share a byte: if the next one starts at bit 8388685, the end
  // is 1048586, so byte 1048585 is read for both.
  const std::uint64_t end_byte = last ? m_raw.size() : (*m_pieces[index + 1].start + 7) / 8;
  auto bytes = read_bytes(m_raw, first_byte, static_cast<std::size_t>(end_byte - first_byte));
  if (!bytes) return fail_piece();
  std::optional<std::uint64_t> stop;
  if (!last) stop = *m_pieces[index + 1].start - first_byte * 8;
  auto scanned = scan_deflate({bytes->data(), bytes->size()}, *piece.start % 8, stop);
  if (!scanned) return fail_piece();
  piece.size = scanned->size;
  piece.marks = std::move(scanned->window);
}

// Each piece's last 32 KB from its own marks and the window of the piece before it.
bool DeflateParallel::resolve_windows() {
  std::uint64_t offset = 0;
  // The order is essential: a window can be filled in only after the one before it is complete.
  for (std::size_t i = 0; i < m_pieces.size(); ++i) {
    Piece& piece = m_pieces[i];
    piece.offset = offset;
    offset += piece.size;
    piece.window.resize(kDeflateWindow);
    for (std::size_t j = 0; j < kDeflateWindow; ++j) {
      const std::uint16_t mark = piece.marks[j];
      // A mark below 256 is the byte itself; a higher one is 256 plus a position in the previous
      // window, so 97 gives byte 97 and 300 gives that window's byte 44. Piece 0 has nothing
      // before it and gets 0.
      piece.window[j] = mark < 256 ? static_cast<std::uint8_t>(mark) : i > 0 ? m_pieces[i - 1].window[mark - 256] : 0;
    }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<std::uint16_t>().swap(piece.marks);
  }
  // The offsets are sums of scanned sizes: 5000000 and 4000000 bytes put the pieces at 0 and
  // 5000000 and need an entry of 9000000. Any other total stops the work before a byte is written.
  return offset == m_entry.size;
}

void DeflateParallel::after_scan(TaskPool& pool, unsigned thread) {
  bool resolved = false;
  // This runs outside the try block in run_phase, so running out of memory has to be turned into a
  // failure here.
  try {
    resolved = !m_failed.load() && resolve_windows();
  } catch (const std::exception&) {
    resolved = false;
  }
  if (!resolved) {
    m_failed.store(true);
    return after_inflate(pool, thread);
  }
  run_phase(pool, m_pieces.size(), &DeflateParallel::inflate, &DeflateParallel::after_inflate);
}

void DeflateParallel::inflate(std::size_t index) {
  Piece& piece = m_pieces[index];
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  MappedBuffer input(kInflateInput);
  MappedBuffer output(kInflateOutput);
  std::uint64_t next_byte = *piece.start / 8;
  auto refill = [&] {
    auto n = m_raw.read_at(next_byte, input.data(), input.capacity());
    if (!n || *n == 0) return false;
    next_byte += *n;
    state->next_in = input.data();
    state->avail_in = static_cast<std::uint32_t>(*n);
    return true;
  };
  if (!refill()) return fail_piece();
  if (const int skip = static_cast<int>(*piece.start % 8); skip > 0 && state->avail_in > 0) {
    // Starting inside a byte: its remaining bits go into the decoder's bit buffer.
    state->read_in = static_cast<std::uint64_t>(state->next_in[0] >> skip);
    state->read_in_length = 8 - skip;
    ++state->next_in;
    --state->avail_in;
  }
  // Back-references can reach 32 KB behind the piece, into output that another thread produces;
  // the resolved window stands in for it.
  if (index > 0 &&
      isal_inflate_set_dict(state.get(), m_pieces[index - 1].window.data(), kDeflateWindow) != ISAL_DECOMP_OK)
    return fail_piece();
  std::uint64_t written = 0;
  while (written < piece.size) {
    if (state->avail_in == 0 && !refill()) return fail_piece();
    // The piece ends by its scanned size, not by an end-of-stream mark, so the last request is cut
    // to what remains and nothing of the next piece is written.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(output.capacity(), piece.size - written));
    state->next_out = output.data();
    state->avail_out = static_cast<std::uint32_t>(want);
    if (isal_inflate(state.get()) < 0) return fail_piece();
    const std::size_t got = want - state->avail_out;
    // No output is fine when the input has just run out, as the next round refills it. With input
    // left or the stream finished, the loop would make no progress.
    if (got == 0 && (state->avail_in > 0 || state->block_state == ISAL_BLOCK_FINISH)) return fail_piece();
    if (!write_at(m_file.get(), output.data(), got, piece.offset + written)) return fail_piece();
    piece.crc = crc32_gzip_refl(piece.crc, output.data(), got);
    written += got;
  }
}

void DeflateParallel::after_inflate(TaskPool&, unsigned thread) {
  Status verdict;
  if (m_failed.load()) {
    verdict = fail("a piece failed");
  } else {
    uLong crc = 0;
    // Each piece's CRC started from 0 on its own; combining them in stream order with their
    // lengths gives the CRC of the whole output without reading it again.
    for (const Piece& piece : m_pieces) crc = crc32_combine(crc, piece.crc, static_cast<z_off_t>(piece.size));
    if (crc != m_entry.crc) verdict = fail("CRC-32 mismatch");
  }
  m_finish(thread, m_file.get(), verdict);
}

}  // namespace ql::unzip
