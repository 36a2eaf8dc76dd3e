/*
 * Decodes deflate data entered at a given bit without the history before it, and searches for bits
 * where a block may begin. A BlockDecoder takes bits from a BitReader, turns them into symbols
 * through Huffman codes and puts the output into a MarkedWindow, which starts out filled with
 * references to the unknown bytes. scan_deflate keeps one decoder and one window over successive
 * blocks, while find_deflate_block tries a fresh decoder at each bit that passes its quick tests.
 * Reading past the input does not stop the reader: it counts on, and the decoder turns overrun()
 * into an invalid block.
 */
#include "unzip/deflate_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace ql::unzip {

namespace {

constexpr std::uint64_t kMask = kDeflateWindow - 1;

// Indexed by symbol - 257, with the extra bits added to the base: symbol 266 is index 9, whose one
// extra bit gives length 13 or 14.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// A block header sends the lengths of the code-length code in this order and may stop after four;
// those left out stay 0.
constexpr std::array<std::uint8_t, 19> kCodeOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Input bits, least significant first, through a 64-bit buffer refilled eight bytes at a time.
class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> bytes, std::uint64_t position) : m_bytes(bytes), m_next(position / 8) {
    refill();
    skip(static_cast<int>(position % 8));
  }
  // At least 56 bits in the buffer; the 8 bytes after the span must be readable.
  void refill() {
    std::uint64_t word;
    // Past the end the load stays at the end of the span while m_next counts on, so the read keeps
    // to the 8 bytes after the span and overrun() still notices.
    std::memcpy(&word, m_bytes.data() + std::min<std::uint64_t>(m_next, m_bytes.size()), sizeof word);
    m_buffer |= word << m_count;
    // Only whole bytes are counted: with 13 bits held, m_next moves 6 bytes and 13 | 56 makes 61.
    // Bits already loaded above m_count are the ones the next refill ORs in again, so they do not
    // disturb it.
    m_next += static_cast<std::uint64_t>((63 - m_count) >> 3);
    m_count |= 56;
  }
  std::uint64_t bits() const { return m_buffer; }
  void skip(int count) {
    m_buffer >>= count;
    m_count -= count;
  }
  std::uint32_t take(int count) {
    if (m_count < count) refill();
    const auto value = static_cast<std::uint32_t>(m_buffer & ((1ull << count) - 1));
    skip(count);
    return value;
  }
  // m_next is a byte position, so m_count % 8 is what remains of the current byte: with 61 bits
  // held, 5 are dropped.
  void align() { skip(m_count % 8); }
  std::uint64_t position() const { return m_next * 8 - static_cast<std::uint64_t>(m_count); }
  bool overrun() const { return position() > m_bytes.size() * 8; }

 private:
  std::span<const std::uint8_t> m_bytes;
  std::uint64_t m_next;
  std::uint64_t m_buffer = 0;
  int m_count = 0;
};

enum class CodeKind { lengths, symbols };

// A canonical Huffman code: codes of up to kFastBits bits through one table lookup, longer (and
// rarer) ones symbol by symbol.
class Huffman {
 public:
  // False when the lengths do not form a code the format allows.
  bool build(const std::uint8_t* lengths, int count, CodeKind kind) {
    m_count.fill(0);
    for (int i = 0; i < count; ++i) ++m_count[lengths[i]];
    // Length 0 marks an unused symbol; counted as a code, it would shift the first codes and
    // offsets computed from m_count.
    m_count[0] = 0;
    int max = 15;
    while (max > 0 && m_count[max] == 0) --max;
    int left = 1;
    for (int length = 1; length <= 15; ++length) {
      // The codes of this length still free: lengths 1, 2, 2 take left from 1 to 1 and then to 0,
      // a complete code.
      left = (left << 1) - m_count[length];
      if (left < 0) return false;  // over-subscribed
    }
    // An incomplete code is allowed only as a single one-bit code (or none) for symbols.
    if (left > 0 && (kind == CodeKind::lengths || max > 1)) return false;
    sort_symbols(lengths, count);
    m_bits = std::min(max, kFastBits);
    // With codes over 10 bits, slots start as kLong and fill() overwrites those a short code
    // reaches. An empty code gets a single slot of 0, for which decode() returns -1.
    m_table.assign(std::size_t{1} << m_bits, max > kFastBits ? kLong : 0);
    std::array<int, 16> next{};
    for (int length = 1, code = 0; length <= 15; ++length) {
      code = (code + m_count[length - 1]) << 1;
      next[length] = code;
    }
    fill(lengths, count, next);
    return true;
  }

  // The next symbol, or -1 when the bits match no code. The buffer must hold 15 bits.
  int decode(BitReader& in) const {
    const std::uint32_t entry = m_table[in.bits() & ((1u << m_bits) - 1)];
    if (entry & 15) {
      in.skip(static_cast<int>(entry & 15));
      return static_cast<int>(entry >> 5);
    }
    return entry == kLong ? decode_long(in) : -1;
  }

 private:
  static constexpr int kFastBits = 10;
  // A filled slot is symbol << 5 | length, with the length, 1 to 10, in the low four bits. 16
  // leaves those bits 0, so it cannot be taken for a symbol.
  static constexpr std::uint32_t kLong = 16;

  // Orders symbols by code length, then by number, as canonical codes are handed out;
  // decode_long() depends on this order.
  void sort_symbols(const std::uint8_t* lengths, int count) {
    std::array<int, 16> offset{};
    for (int length = 1; length < 15; ++length) offset[length + 1] = offset[length] + m_count[length];
    m_symbols.resize(static_cast<std::size_t>(count));
    for (int symbol = 0; symbol < count; ++symbol) {
      if (lengths[symbol])
        m_symbols[static_cast<std::size_t>(offset[lengths[symbol]]++)] = static_cast<std::uint16_t>(symbol);
    }
  }

  void fill(const std::uint8_t* lengths, int count, std::array<int, 16>& next) {
    for (int symbol = 0; symbol < count; ++symbol) {
      const int length = lengths[symbol];
      if (length == 0) continue;
      const int code = next[length]++;
      if (length > m_bits) continue;
      int reversed = 0;
      // A code arrives highest bit first, but the buffer's lowest bit is the earliest, so the
      // index is the code reversed. Code 110 goes to slot 3 and, since the bits after it can be
      // anything, also to 11, 19 and on in steps of 8.
      for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
      for (std::size_t at = static_cast<std::size_t>(reversed); at < m_table.size(); at += std::size_t{1} << length)
        m_table[at] = static_cast<std::uint32_t>(symbol << 5 | length);
    }
  }

  // Canonical decoding one bit at a time, for codes longer than the table.
  int decode_long(BitReader& in) const {
    const std::uint64_t bits = in.bits();
    int code = 0;
    int first = 0;
    int index = 0;
    for (int length = 1; length <= 15; ++length) {
      code |= static_cast<int>((bits >> (length - 1)) & 1);
      const int count = m_count[length];
      // first is the first code of this length, and index is where its symbols start in m_symbols.
      // With lengths 1, 2, 2 and the bits 1, 1, the second round has code 3, first 2 and index 1,
      // which gives m_symbols[2].
      if (code - first < count) {
        in.skip(length);
        return m_symbols[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  std::vector<std::uint32_t> m_table = std::vector<std::uint32_t>(1, 0);
  std::vector<std::uint16_t> m_symbols;
  std::array<int, 16> m_count{};
  int m_bits = 0;
};

struct FixedCodes {
  Huffman symbols;
  Huffman distances;
  FixedCodes() {
    std::array<std::uint8_t, 288> lengths{};
    // Symbols 286 and 287 are needed to complete the code, but codes() rejects them.
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    symbols.build(lengths.data(), 288, CodeKind::symbols);
    // 32 codes make the code complete; the last two are not valid distances.
    std::array<std::uint8_t, 32> distance{};
    distance.fill(5);
    distances.build(distance.data(), 32, CodeKind::symbols);
  }
};

// Output as 16-bit values in a buffer that keeps at least the last 32 KB; the first 32 KB stand
// for the unknown history.
class MarkedWindow {
 public:
  MarkedWindow() : m_values(kCapacity) {
    for (std::size_t i = 0; i < kDeflateWindow; ++i) m_values[i] = static_cast<std::uint16_t>(256 + i);
  }
  void literal(std::uint16_t value) {
    if (m_at == kCapacity) slide();
    m_values[m_at++] = value;
    ++m_produced;
  }
  bool copy(std::uint32_t length, std::uint32_t distance) {
    if (distance > m_produced + kDeflateWindow) return false;
    if (m_at + length > kCapacity) slide();
    std::uint16_t* out = m_values.data() + m_at;
    // m_at never falls below 32768, the longest distance the tables can give, so this stays inside
    // the buffer. References are copied like literals: before any output, length 3 at distance 2
    // gives 33022, 33023, 33022.
    const std::uint16_t* from = out - distance;
    for (std::uint32_t i = 0; i < length; ++i) out[i] = from[i];  // overlapping on purpose when distance < length
    m_at += length;
    m_produced += length;
    return true;
  }
  std::uint64_t produced() const { return m_produced; }
  // After fewer than 32768 values of output, the front of the result still holds references from
  // the constructor.
  std::vector<std::uint16_t> oldest_first() const {
    return std::vector<std::uint16_t>(m_values.begin() + static_cast<std::ptrdiff_t>(m_at - kDeflateWindow),
                                      m_values.begin() + static_cast<std::ptrdiff_t>(m_at));
  }

 private:
  // Leaves room for seven windows of output before the first slide, so the move is spread over
  // many values.
  static constexpr std::size_t kCapacity = 8 * kDeflateWindow;
  void slide() {
    std::memmove(m_values.data(), m_values.data() + m_at - kDeflateWindow, kDeflateWindow * sizeof(std::uint16_t));
    m_at = kDeflateWindow;
  }
  std::vector<std::uint16_t> m_values;
  std::size_t m_at = kDeflateWindow;
  std::uint64_t m_produced = 0;
};

// What decoding one block found: a block that is not valid deflate, or one with more after it, or
// the stream's final one.
enum class BlockEnd { invalid, more, final };

class BlockDecoder {
 public:
  BlockDecoder(std::span<const std::uint8_t> bytes, std::uint64_t start) : m_in(bytes, start) {}

  // Decodes one block.
  BlockEnd block(MarkedWindow& out) {
    const bool final = m_in.take(1) != 0;
    const std::uint32_t type = m_in.take(2);
    bool ok = false;
    // Type 3 matches none of these and leaves ok false.
    if (type == 0) ok = stored(out);
    if (type == 1) ok = codes(out, fixed().symbols, fixed().distances);
    if (type == 2) ok = read_codes() && codes(out, m_symbols, m_distances);
    if (!ok || m_in.overrun()) return BlockEnd::invalid;
    return final ? BlockEnd::final : BlockEnd::more;
  }
  // Only the header of a block with its own codes; false when it is not one or is invalid.
  bool dynamic_header() {
    m_in.take(1);
    return m_in.take(2) == 2 && read_codes() && !m_in.overrun();
  }
  std::uint64_t position() const { return m_in.position(); }

 private:
  static const FixedCodes& fixed() {
    static const FixedCodes codes;
    return codes;
  }

  bool stored(MarkedWindow& out) {
    m_in.align();
    const std::uint32_t length = m_in.take(16);
    // The length is followed by its complement; a mismatch means this is no stored block.
    if ((m_in.take(16) ^ 0xFFFF) != length) return false;
    for (std::uint32_t i = 0; i < length && !m_in.overrun(); ++i) out.literal(static_cast<std::uint16_t>(m_in.take(8)));
    return true;
  }

  bool read_codes() {
    const int symbols = static_cast<int>(m_in.take(5)) + 257;
    const int distances = static_cast<int>(m_in.take(5)) + 1;
    const int code_lengths = static_cast<int>(m_in.take(4)) + 4;
    if (symbols > 286 || distances > 30) return false;
    std::array<std::uint8_t, 19> lengths{};
    for (int i = 0; i < code_lengths; ++i) lengths[kCodeOrder[i]] = static_cast<std::uint8_t>(m_in.take(3));
    Huffman code;
    if (!code.build(lengths.data(), 19, CodeKind::lengths)) return false;
    std::array<std::uint8_t, 316> all{};
    // Symbol and distance lengths form one sequence, so a repeat may run from the first into the
    // second. The 316 places are the 286 + 30 allowed above.
    for (int i = 0; i < symbols + distances;) {
      m_in.refill();
      const int symbol = code.decode(m_in);
      if (symbol < 0 || m_in.overrun()) return false;
      if (symbol < 16) {
        all[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      int repeat = 0;
      std::uint8_t value = 0;
      // 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18 gives 11 to
      // 138.
      if (symbol == 16) {
        if (i == 0) return false;
        value = all[i - 1];
        repeat = 3 + static_cast<int>(m_in.take(2));
      } else {
        repeat = symbol == 17 ? 3 + static_cast<int>(m_in.take(3)) : 11 + static_cast<int>(m_in.take(7));
      }
      if (i + repeat > symbols + distances) return false;
      while (repeat-- > 0) all[i++] = value;
    }
    if (all[256] == 0) return false;  // no end-of-block code
    return m_symbols.build(all.data(), symbols, CodeKind::symbols) &&
           m_distances.build(all.data() + symbols, distances, CodeKind::symbols);
  }

  bool codes(MarkedWindow& out, const Huffman& symbols, const Huffman& distances) {
    for (;;) {
      // decode() does not refill. These 56 bits cover a symbol and its extra bits (15 + 5), and
      // the refill below covers a distance (15 + 13).
      m_in.refill();
      const int symbol = symbols.decode(m_in);
      if (symbol < 0 || m_in.overrun()) return false;
      if (symbol < 256) {
        out.literal(static_cast<std::uint16_t>(symbol));
        continue;
      }
      if (symbol == 256) return true;
      const int index = symbol - 257;
      if (index >= 29) return false;
      const std::uint32_t length = kLengthBase[index] + m_in.take(kLengthExtra[index]);
      m_in.refill();
      const int code = distances.decode(m_in);
      if (code < 0 || code >= 30) return false;
      const std::uint32_t distance = kDistanceBase[code] + m_in.take(kDistanceExtra[code]);
      if (!out.copy(length, distance)) return false;
    }
  }

  BitReader m_in;
  Huffman m_symbols;
  Huffman m_distances;
};

}  // namespace

std::optional<ScannedChunk> scan_deflate(std::span<const std::uint8_t> bytes, std::uint64_t start,
                                         std::optional<std::uint64_t> stop) {
  BlockDecoder decoder(bytes, start);
  MarkedWindow out;
  for (;;) {
    const BlockEnd end = decoder.block(out);
    if (end == BlockEnd::invalid) return std::nullopt;
    const std::uint64_t at = decoder.position();
    // Ending exactly on stop counts even when the block is the final one. A block that runs past
    // it shows that stop is not a boundary of this chain of blocks.
    if (stop && at >= *stop) {
      if (at != *stop) return std::nullopt;
      break;
    }
    if (end == BlockEnd::final) {
      if (stop) return std::nullopt;
      break;
    }
  }
  return ScannedChunk{out.produced(), decoder.position(), out.oldest_first()};
}

std::optional<std::uint64_t> find_deflate_block(std::span<const std::uint8_t> bytes, std::uint64_t from,
                                                std::uint64_t to) {
  for (std::uint64_t at = from; at < to && at < bytes.size() * 8; ++at) {
    std::uint64_t head;
    std::memcpy(&head, bytes.data() + at / 8, sizeof head);
    // The shift drops at most 7 of 64 bits, and the tests need 13. The counts are stored less 257
    // and less 1, so 29 stands for 286 symbols or 30 distances.
    head >>= at % 8;
    // Block type 2, at most 286 symbol and 30 distance codes: cheap tests before the real parse.
    if (((head >> 1) & 3) != 2 || ((head >> 3) & 31) > 29 || ((head >> 8) & 31) > 29) continue;
    BlockDecoder header(bytes, at);
    if (!header.dynamic_header()) continue;
    // Starts over at the same bit, as the header parse has used up its bits. The window takes 512
    // KB, so it is set up only for positions whose header holds.
    BlockDecoder whole(bytes, at);
    MarkedWindow scratch;
    if (whole.block(scratch) != BlockEnd::invalid) return at;
  }
  return std::nullopt;
}

}  // namespace ql::unzip
