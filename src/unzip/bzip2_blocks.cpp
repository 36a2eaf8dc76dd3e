#include "unzip/bzip2_blocks.hpp"

#include <bzlib.h>

#include <algorithm>
#include <array>

namespace ql::unzip {

namespace {

constexpr std::uint64_t kBlockMarker = 0x314159265359;
constexpr std::uint64_t kEndMarker = 0x177245385090;
constexpr std::uint64_t kMarkerMask = 0xFFFFFFFFFFFF;
constexpr std::size_t kScanChunk = 1 << 20;
constexpr std::size_t kOverlap = 16;

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

// Bits [bit, bit + count) of `bytes` (count <= 32), most significant first.
std::uint32_t bits_at(const std::vector<std::uint8_t>& bytes, std::uint64_t bit, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t at = bit + static_cast<std::uint64_t>(i);
    value = (value << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1);
  }
  return static_cast<std::uint32_t>(value);
}

// The byte after a marker's first byte is fully part of the marker, for each of the 8 bit phases.
struct MarkerFilter {
  std::array<bool, 256> block{};
  std::array<bool, 256> end{};
  MarkerFilter() {
    for (int phase = 0; phase < 8; ++phase) {
      block[(kBlockMarker >> (32 + phase)) & 0xFF] = true;
      end[(kEndMarker >> (32 + phase)) & 0xFF] = true;
    }
  }
};

class Scanner {
 public:
  Scanner(const std::function<bool(Bzip2Block)>& found, std::uint64_t longest) : m_found(found), m_longest(longest) {}
  bool ended() const { return m_ended; }
  bool stopped() const { return m_ended || m_refused; }

  // Looks for markers starting in bytes [0, count) of `chunk`, which holds 8 more bytes after them.
  void scan(const std::uint8_t* chunk, std::size_t count, std::uint64_t first_byte) {
    static const MarkerFilter filter;
    for (std::size_t i = 0; i < count && !stopped(); ++i) {
      const std::uint8_t next = chunk[i + 1];
      if (!filter.block[next] && !filter.end[next]) continue;
      const std::uint64_t word = load_be64(chunk + i);
      for (int phase = 0; phase < 8 && !stopped(); ++phase) {
        const std::uint64_t candidate = (word >> (16 - phase)) & kMarkerMask;
        const std::uint64_t bit = (first_byte + i) * 8 + static_cast<std::uint64_t>(phase);
        if (candidate == kBlockMarker) marker(bit, false);
        if (candidate == kEndMarker) marker(bit, true);
      }
    }
    // No marker ahead can end the current block within the format's bound any more.
    if (m_started && !m_ended && (first_byte + count) * 8 - m_start > m_longest) m_refused = true;
  }

 private:
  void marker(std::uint64_t bit, bool end) {
    if (!m_started && !end && bit != 32) m_refused = true;  // the first block follows the 4-byte header
    if (m_started && (bit - m_start > m_longest || !m_found(Bzip2Block{m_start, bit}))) m_refused = true;
    if (m_refused) return;
    m_started = true;
    m_start = bit;
    m_ended = end;
  }

  const std::function<bool(Bzip2Block)>& m_found;
  const std::uint64_t m_longest;
  bool m_started = false;
  std::uint64_t m_start = 0;
  bool m_ended = false;
  bool m_refused = false;
};

// Writes bits, most significant first, into a buffer large enough for all of them.
class BitWriter {
 public:
  explicit BitWriter(MappedBuffer& out) : m_out(out) {}
  void put(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) put_bit((value >> i) & 1);
  }
  // `count` bits of `source` from bit `from` (< 8) on; the output must be byte-aligned. `source`
  // may lie in the output buffer itself, as long as it starts past the output's end.
  void copy(const std::uint8_t* source, int from, std::uint64_t count) {
    const std::uint64_t whole = count / 8;
    std::uint8_t* out = m_out.data() + m_out.size();
    for (std::uint64_t i = 0; i < whole; ++i) {
      const unsigned high = static_cast<unsigned>(source[i]) << from;
      const unsigned low = from ? source[i + 1] >> (8 - from) : 0;
      out[i] = static_cast<std::uint8_t>((high | low) & 0xFF);
    }
    m_out.set_size(m_out.size() + whole);
    for (std::uint64_t bit = whole * 8; bit < count; ++bit) {
      const std::uint64_t at = static_cast<std::uint64_t>(from) + bit;
      put_bit((source[at / 8] >> (7 - at % 8)) & 1);
    }
  }
  void pad() {
    while (m_bits != 0) put_bit(0);
  }

 private:
  void put_bit(std::uint64_t bit) {
    if (m_bits == 0) {
      m_out.data()[m_out.size()] = 0;
      m_out.set_size(m_out.size() + 1);
    }
    if (bit) m_out.data()[m_out.size() - 1] |= static_cast<std::uint8_t>(0x80 >> m_bits);
    m_bits = (m_bits + 1) % 8;
  }
  MappedBuffer& m_out;
  int m_bits = 0;
};

constexpr std::size_t kHeaderSize = 4;
// Where the block's bytes are read into the stream's own buffer: the shifted copy after the
// header is then always written behind what it still has to read.
constexpr std::size_t kReadAt = 8;
constexpr std::size_t kPieceSize = 256 * 1024;

// A one-block stream: header, the block's bits, end marker and the block's checksum as the
// combined one, built in one buffer.
Result<MappedBuffer> block_stream(const RawEntryReader& raw, char level, Bzip2Block block) {
  const std::uint64_t from = block.from;
  const std::uint64_t to = block.to;
  const std::size_t length = static_cast<std::size_t>((to + 7) / 8 - from / 8);
  MappedBuffer stream(kReadAt + length + 32);
  std::uint8_t* source = stream.data() + kReadAt;
  TRY(raw.read_at(from / 8, source, length));
  std::vector<std::uint8_t> head(source, source + std::min<std::size_t>(length + 16, 16));
  const std::uint8_t header[kHeaderSize] = {'B', 'Z', 'h', static_cast<std::uint8_t>(level)};
  std::copy(std::begin(header), std::end(header), stream.data());
  stream.set_size(kHeaderSize);
  BitWriter writer(stream);
  writer.copy(source, static_cast<int>(from % 8), to - from);
  writer.put(kEndMarker, 48);
  writer.put(bits_at(head, from % 8 + 48, 32), 32);
  writer.pad();
  return stream;
}

}  // namespace

std::optional<char> bzip2_level(const RawEntryReader& raw) {
  std::uint8_t header[4];
  auto got = raw.read_at(0, header, sizeof header);
  if (!got || *got != 4 || header[0] != 'B' || header[1] != 'Z' || header[2] != 'h' || header[3] < '1' ||
      header[3] > '9')
    return std::nullopt;
  return static_cast<char>(header[3]);
}

std::uint64_t bzip2_block_bits_limit(char level) {
  // Each of at most 100 000 symbols per level digit (and the end of block) takes at most 20 bits;
  // the tables before them (checksum, bitmaps, up to 32 767 selectors, six code tables as encoders
  // write them) stay under 300 000 bits. A longer one is still decoded, in order, by libbz2.
  return (static_cast<std::uint64_t>(level - '0') * 100000 + 1) * 20 + 300000;
}

bool find_bzip2_blocks(const RawEntryReader& raw, char level, const std::function<bool(Bzip2Block)>& found) {
  Scanner scanner(found, bzip2_block_bits_limit(level));
  MappedBuffer chunk(kScanChunk + kOverlap);
  for (std::uint64_t at = 0; at < raw.size() && !scanner.stopped(); at += kScanChunk) {
    std::fill(chunk.data(), chunk.data() + chunk.capacity(), 0);
    auto n = raw.read_at(at, chunk.data(), chunk.capacity());
    if (!n) return false;
    scanner.scan(chunk.data(), std::min<std::size_t>(*n, kScanChunk), at);
  }
  return scanner.ended();
}

Status decode_bzip2_block(const RawEntryReader& raw, char level, Bzip2Block block, Bzip2Arena& arena, ByteSink& out) {
  auto stream = TRY(block_stream(raw, level, block));
  bz_stream bz{};
  bz.bzalloc = bzip2_alloc;
  bz.bzfree = bzip2_free;
  bz.opaque = &arena;
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return fail("cannot start the BZIP2 decoder");
  MappedBuffer piece(kPieceSize);
  bz.next_in = reinterpret_cast<char*>(stream.data());
  bz.avail_in = static_cast<unsigned>(stream.size());
  // The decoder reads the whole block before its first output byte; asking for one byte first
  // lets the compressed copy go while the block's data is handed on. What is left unread is the
  // end marker and checksum, a few bytes.
  bz.next_out = reinterpret_cast<char*>(piece.data());
  bz.avail_out = 1;
  int rc = BZ2_bzDecompress(&bz);
  std::array<char, 32> rest{};
  if (rc == BZ_OK && bz.avail_in <= rest.size()) {
    std::copy_n(bz.next_in, bz.avail_in, rest.data());
    bz.next_in = rest.data();
    stream = MappedBuffer();
  }
  std::size_t held = 1 - bz.avail_out;
  Status handed;
  while (rc == BZ_OK && handed) {
    if (held == piece.capacity()) {
      handed = out.write({piece.data(), held});
      held = 0;
      continue;
    }
    bz.next_out = reinterpret_cast<char*>(piece.data() + held);
    bz.avail_out = static_cast<unsigned>(piece.capacity() - held);
    rc = BZ2_bzDecompress(&bz);
    held = piece.capacity() - bz.avail_out;
    if (rc == BZ_OK && bz.avail_in == 0 && bz.avail_out > 0) break;  // the block ends early
  }
  BZ2_bzDecompressEnd(&bz);
  if (!handed) return handed;
  if (rc != BZ_STREAM_END) return fail("the block does not decode");
  return out.write({piece.data(), held});
}

}  // namespace ql::unzip
