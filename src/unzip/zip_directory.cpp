#include "unzip/zip_directory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

namespace ql::commands {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kLocatorSignature = 0x07064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr std::uint32_t kFull32 = 0xFFFFFFFF;
// Directory bytes read at a time; a record is at most 46 bytes and three 64 KiB fields.
constexpr std::size_t kWindowSize = 256u << 10;
constexpr const char* kMultiDisk = "Multi-disk zip archives not supported";

std::uint64_t le(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

struct Candidate {
  DirectoryPlace place;
  bool multi_disk = false;
};

// What the end record at `end` (an offset in the file) says, through its ZIP64 form when a
// locator stands before it; nothing when the ZIP64 record is missing.
std::optional<Candidate> read_end(int fd, std::uint64_t end, const std::uint8_t* record) {
  Candidate found{{le(record + 16, 4), le(record + 12, 4), le(record + 10, 2)},
                  le(record + 4, 2) != 0 || le(record + 6, 2) != 0 || le(record + 8, 2) != le(record + 10, 2)};
  std::uint8_t locator[kLocatorSize];
  if (end < kLocatorSize || !read_exact(fd, end - kLocatorSize, locator, sizeof locator) ||
      le(locator, 4) != kLocatorSignature)
    return found;
  std::uint8_t end64[kEnd64Size];
  if (!read_exact(fd, le(locator + 8, 8), end64, sizeof end64) || le(end64, 4) != kEnd64Signature) return std::nullopt;
  return Candidate{{le(end64 + 48, 8), le(end64 + 40, 8), le(end64 + 32, 8)},
                   le(end64 + 16, 4) != 0 || le(end64 + 20, 4) != 0 || le(end64 + 24, 8) != le(end64 + 32, 8)};
}

// Whether `place` lies before the end record at `end` and starts with a record, as a directory
// does; a comment may hold bytes that look like an end record.
bool plausible(int fd, const DirectoryPlace& place, std::uint64_t end) {
  if (place.offset > end || place.size > end - place.offset || place.count > place.size / kRecordSize) return false;
  if (place.count == 0) return true;
  std::uint8_t signature[4];
  return read_exact(fd, place.offset, signature, sizeof signature) && le(signature, 4) == kRecordSignature;
}

// The 64-bit sizes and offset of a record whose 32-bit fields are full, from its ZIP64 extra
// field; false when a field it needs is missing.
bool apply_zip64(DirectoryRecord& record, const std::uint8_t* fields, const std::uint8_t* extra,
                 std::size_t extra_size) {
  const bool size = le(fields + 24, 4) == kFull32, compressed = le(fields + 20, 4) == kFull32,
             offset = le(fields + 42, 4) == kFull32;
  if (!size && !compressed && !offset) return true;
  for (std::size_t at = 0; at + 4 <= extra_size;) {
    const std::size_t length = static_cast<std::size_t>(le(extra + at + 2, 2));
    if (at + 4 + length > extra_size) return false;
    if (le(extra + at, 2) == 0x0001) {
      const std::size_t needed = 8 * (size + compressed + offset);
      if (length < needed) return false;
      const std::uint8_t* value = extra + at + 4;
      for (auto [wanted, field] : {std::pair{size, &record.size}, std::pair{compressed, &record.compressed_size},
                                   std::pair{offset, &record.local_offset}}) {
        if (!wanted) continue;
        *field = le(value, 8);
        value += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  return false;
}

}  // namespace

bool read_exact(int fd, std::uint64_t offset, void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// The end record is searched from the back, as readers do.
Result<DirectoryPlace> find_directory(int fd, std::uint64_t size) {
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment));
  std::vector<std::uint8_t> tail(tail_size);
  const std::uint64_t tail_start = size - tail_size;
  if (tail_size < kEndSize || !read_exact(fd, tail_start, tail.data(), tail.size())) return fail(kNotAnArchive);
  bool seen = false;
  for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    if (le(&tail[at], 4) != kEndSignature) continue;
    seen = true;
    auto found = read_end(fd, tail_start + at, &tail[at]);
    if (!found || !plausible(fd, found->place, tail_start + at)) continue;
    if (found->multi_disk) return fail(kMultiDisk);
    return found->place;
  }
  return fail(seen ? kInconsistent : kNotAnArchive);
}

Status RecordReader::fill(std::size_t wanted) {
  if (wanted > m_place.size - m_consumed) return fail(kInconsistent);
  if (m_consumed + wanted <= m_window_at + m_window.size()) return {};
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max(kWindowSize, wanted), m_place.size - m_consumed));
  m_window.resize(length);
  m_window_at = m_consumed;
  if (!read_exact(m_fd, m_place.offset + m_consumed, m_window.data(), length)) return fail(kInconsistent);
  return {};
}

Result<bool> RecordReader::next(DirectoryRecord& record) {
  if (m_read == m_place.count) return false;
  if (auto filled = fill(kRecordSize); !filled) return fail(filled.error());
  const std::uint8_t* fields = &m_window[m_consumed - m_window_at];
  if (le(fields, 4) != kRecordSignature) return fail(kInconsistent);
  const std::size_t name_size = static_cast<std::size_t>(le(fields + 28, 2));
  const std::size_t extra_size = static_cast<std::size_t>(le(fields + 30, 2));
  const std::size_t total = kRecordSize + name_size + extra_size + static_cast<std::size_t>(le(fields + 32, 2));
  if (auto filled = fill(total); !filled) return fail(filled.error());
  fields = &m_window[m_consumed - m_window_at];
  record.flags = static_cast<std::uint16_t>(le(fields + 8, 2));
  record.method = static_cast<std::uint16_t>(le(fields + 10, 2));
  record.crc = static_cast<std::uint32_t>(le(fields + 16, 4));
  record.compressed_size = le(fields + 20, 4);
  record.size = le(fields + 24, 4);
  record.local_offset = le(fields + 42, 4);
  record.name.assign(reinterpret_cast<const char*>(fields + kRecordSize), name_size);
  if (!apply_zip64(record, fields, fields + kRecordSize + name_size, extra_size)) return fail(kInconsistent);
  m_consumed += total;
  ++m_read;
  return true;
}

}  // namespace ql::commands
