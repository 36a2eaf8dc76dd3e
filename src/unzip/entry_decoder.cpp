/*
 * Streams one entry at a time through fixed buffers, from a RawEntryReader to a ByteSink. decode()
 * refuses what it cannot read, resets the running size and CRC-32, and hands over to the routine
 * for the entry's method. Those routines pass their output through emit(), which counts it before
 * the sink sees it, and finish() compares the totals once the routine has succeeded. The buffers
 * and totals belong to the EntryDecoder, so it can serve only one decode at a time.
 */
#include "unzip/entry_decoder.hpp"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <cerrno>

#include "support/os_error.hpp"
#include "unzip/mapped_buffer.hpp"

namespace ql::unzip {

namespace {

constexpr std::size_t kInputSize = 128 * 1024;
constexpr std::size_t kOutputSize = 256 * 1024;

const std::string kTruncated = "the compressed data ends early";
const std::string kCorrupt = "the compressed data is corrupt";

struct Bzip2Stream {
  bz_stream stream{};
  bool ready = false;
  explicit Bzip2Stream(Bzip2Arena* arena) {
    stream.bzalloc = bzip2_alloc;
    stream.bzfree = bzip2_free;
    stream.opaque = arena;
    ready = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK;
  }
  ~Bzip2Stream() {
    // Only a successful init leaves state to release.
    if (ready) BZ2_bzDecompressEnd(&stream);
  }
  // The library's state keeps a pointer to this bz_stream, so the struct must stay where it was
  // initialised.
  Bzip2Stream(const Bzip2Stream&) = delete;
  Bzip2Stream& operator=(const Bzip2Stream&) = delete;
};

}  // namespace

struct EntryDecoder::Buffers {
  // Mapped, not zero-filled: a thread that only meets small entries touches a few pages of each.
  MappedBuffer input{kInputSize};
  MappedBuffer output{kOutputSize};
  inflate_state inflater{};
};

EntryDecoder::EntryDecoder() : m_buffers(std::make_unique<Buffers>()) {}
// Defined here because destroying the unique_ptr needs the complete Buffers type.
EntryDecoder::~EntryDecoder() = default;

Status FdSink::write(std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(m_fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot write: " + support::last_os_error_text());
    // A write may take only part of the data; the loop goes on with the rest.
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Status EntryDecoder::check_readable(const ZipEntry& entry) {
  if (entry.encrypted) return fail("encrypted entries are not supported");
  switch (static_cast<ZipMethod>(entry.method)) {
    case ZipMethod::stored:
    case ZipMethod::deflated:
    case ZipMethod::bzip2: return {};
  }
  // Reached by method numbers that match none of the cases.
  return fail("compression method " + std::to_string(entry.method) + " is not supported");
}

Status EntryDecoder::decode(const ZipEntry& entry, RawEntryReader& in, ByteSink& out, Bzip2Arena* arena) {
  TRY(check_readable(entry));
  m_produced = 0;
  m_crc = 0;
  Status status;
  switch (static_cast<ZipMethod>(entry.method)) {
    case ZipMethod::stored: status = copy_stored(entry, in, out); break;
    case ZipMethod::deflated: status = inflate(entry, in, out); break;
    case ZipMethod::bzip2: status = unbzip2(entry, in, out, arena); break;
  }
  if (!status) return status;
  return finish(entry);
}

// Counts, checks and passes on decoded data; more data than the directory records stops at once.
Status EntryDecoder::emit(const ZipEntry& entry, std::span<const std::uint8_t> data, ByteSink& out) {
  if (data.empty()) return {};
  // m_produced never exceeds entry.size, so the subtraction cannot wrap. With 90 of 100 bytes
  // produced, a piece of 11 is refused before any of it reaches the sink.
  if (data.size() > entry.size - m_produced) return fail("the data is longer than the directory records");
  m_produced += data.size();
  m_crc = crc32_gzip_refl(m_crc, data.data(), data.size());
  return out.write(data);
}

Status EntryDecoder::finish(const ZipEntry& entry) const {
  if (m_produced != entry.size) return fail("the data is shorter than the directory records");
  if (m_crc != entry.crc) return fail("CRC-32 mismatch");
  return {};
}

Status EntryDecoder::copy_stored(const ZipEntry& entry, RawEntryReader& in, ByteSink& out) {
  auto& buffer = m_buffers->output;
  for (;;) {
    auto n = TRY(in.read(buffer.data(), buffer.capacity()));
    if (n == 0) return {};
    TRY(emit(entry, {buffer.data(), n}, out));
  }
}

Status EntryDecoder::inflate(const ZipEntry& entry, RawEntryReader& in, ByteSink& out) {
  auto& state = m_buffers->inflater;
  auto& input = m_buffers->input;
  auto& output = m_buffers->output;
  isal_inflate_init(&state);
  // Raw deflate: no gzip or zlib header or trailer is expected, and emit() computes the CRC-32
  // instead.
  state.crc_flag = ISAL_DEFLATE;
  bool input_ended = false;
  while (state.block_state != ISAL_BLOCK_FINISH) {
    // Input is replaced only when used up. After the end has been seen, the loop still calls the
    // decoder so that output it holds back can come out.
    if (state.avail_in == 0 && !input_ended) {
      auto n = TRY(in.read(input.data(), input.capacity()));
      input_ended = n == 0;
      state.next_in = input.data();
      state.avail_in = static_cast<std::uint32_t>(n);
    }
    state.next_out = output.data();
    state.avail_out = static_cast<std::uint32_t>(output.capacity());
    if (isal_inflate(&state) < 0) return fail(kCorrupt);
    const std::size_t produced = output.capacity() - state.avail_out;
    TRY(emit(entry, {output.data(), produced}, out));
    // No output, no input left and no final block: another round would change nothing, so without
    // this test the loop would not end.
    if (produced == 0 && state.avail_in == 0 && input_ended && state.block_state != ISAL_BLOCK_FINISH)
      return fail(kTruncated);
  }
  return {};
}

Status EntryDecoder::unbzip2(const ZipEntry& entry, RawEntryReader& in, ByteSink& out, Bzip2Arena* arena) {
  Bzip2Stream bz(arena);
  if (!bz.ready) return fail("cannot start the BZIP2 decoder");
  auto& input = m_buffers->input;
  auto& output = m_buffers->output;
  bool input_ended = false;
  for (;;) {
    if (bz.stream.avail_in == 0 && !input_ended) {
      auto n = TRY(in.read(input.data(), input.capacity()));
      input_ended = n == 0;
      bz.stream.next_in = reinterpret_cast<char*>(input.data());
      bz.stream.avail_in = static_cast<unsigned>(n);
    }
    bz.stream.next_out = reinterpret_cast<char*>(output.data());
    bz.stream.avail_out = static_cast<unsigned>(output.capacity());
    const int rc = BZ2_bzDecompress(&bz.stream);
    if (rc != BZ_OK && rc != BZ_STREAM_END) return fail(kCorrupt);
    const std::size_t produced = output.capacity() - bz.stream.avail_out;
    // The call that reports the end of the stream can also deliver data, so its output is passed
    // on before rc is tested for the end.
    TRY(emit(entry, {output.data(), produced}, out));
    if (rc == BZ_STREAM_END) return {};
    if (produced == 0 && bz.stream.avail_in == 0 && input_ended) return fail(kTruncated);
  }
}

}  // namespace ql::unzip
