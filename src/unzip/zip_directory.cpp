#include "unzip/zip_directory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace ql::unzip {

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

std::uint64_t le(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

struct DirectoryPlace {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t count;
};

// Where the directory of the end record at `end` (an offset in the file) says it is, and how many
// entries it says the directory holds.
std::optional<DirectoryPlace> place_of(int fd, std::uint64_t end, const std::uint8_t* record) {
  DirectoryPlace place{le(record + 16, 4), le(record + 12, 4), le(record + 10, 2)};
  std::uint8_t locator[kLocatorSize];
  if (end < kLocatorSize || !read_exact(fd, end - kLocatorSize, locator, sizeof locator) ||
      le(locator, 4) != kLocatorSignature)
    return place;
  std::uint8_t end64[kEnd64Size];
  if (!read_exact(fd, le(locator + 8, 8), end64, sizeof end64) || le(end64, 4) != kEnd64Signature) return std::nullopt;
  return DirectoryPlace{le(end64 + 48, 8), le(end64 + 40, 8), le(end64 + 32, 8)};
}

// The local header offset of a record, from the ZIP64 extra field when the 32-bit one is full.
std::optional<std::uint64_t> local_offset(const std::uint8_t* record, const std::uint8_t* extra,
                                          std::size_t extra_size) {
  const std::uint64_t offset = le(record + 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  for (std::size_t at = 0; at + 4 <= extra_size;) {
    const std::uint64_t id = le(extra + at, 2);
    const std::size_t length = static_cast<std::size_t>(le(extra + at + 2, 2));
    if (at + 4 + length > extra_size) break;
    if (id == 0x0001) {
      std::size_t skip = (le(record + 24, 4) == 0xFFFFFFFF ? 8 : 0) + (le(record + 20, 4) == 0xFFFFFFFF ? 8 : 0);
      if (skip + 8 <= length) return le(extra + at + 4 + skip, 8);
      break;
    }
    at += 4 + length;
  }
  return std::nullopt;
}

struct Tail {
  std::vector<std::uint8_t> bytes;
  std::uint64_t start = 0;  // where `bytes` begins in the file
};

// The last bytes of the file that may hold its end record (the library looks a locator's length
// further back); nothing when they cannot be read.
std::optional<Tail> read_tail(int fd, std::uint64_t size) {
  Tail tail;
  tail.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxComment + kLocatorSize)));
  tail.start = size - tail.bytes.size();
  if (!read_exact(fd, tail.start, tail.bytes.data(), tail.bytes.size())) return std::nullopt;
  return tail;
}

// Calls `each` with the offset in `tail` of every end record signature, from the back.
template <typename Each>
void for_each_end_record(const Tail& tail, Each each) {
  const std::size_t size = tail.bytes.size();
  for (std::size_t at = size >= kEndSize ? size - kEndSize + 1 : 0; at-- > 0;)
    if (le(&tail.bytes[at], 4) == kEndSignature && each(at)) return;
}

std::optional<std::vector<DirectoryRecord>> walk(int fd, std::uint64_t file_size, DirectoryPlace place,
                                                 std::uint64_t count) {
  if (place.offset > file_size || place.size > file_size - place.offset || count > place.size / kRecordSize)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(place.size));
  if (!read_exact(fd, place.offset, bytes.data(), bytes.size())) return std::nullopt;
  std::vector<DirectoryRecord> records;
  records.reserve(static_cast<std::size_t>(count));
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at + kRecordSize > bytes.size() || le(&bytes[at], 4) != kRecordSignature) return std::nullopt;
    const std::uint8_t* record = &bytes[at];
    const std::size_t name_size = static_cast<std::size_t>(le(record + 28, 2));
    const std::size_t extra_size = static_cast<std::size_t>(le(record + 30, 2));
    const std::size_t comment_size = static_cast<std::size_t>(le(record + 32, 2));
    if (at + kRecordSize + name_size + extra_size + comment_size > bytes.size()) return std::nullopt;
    auto offset = local_offset(record, record + kRecordSize + name_size, extra_size);
    if (!offset) return std::nullopt;
    records.push_back({static_cast<std::uint16_t>(le(record + 8, 2)),
                       std::string(reinterpret_cast<const char*>(record + kRecordSize), name_size), *offset});
    at += kRecordSize + name_size + extra_size + comment_size;
  }
  return records;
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

// The end record is searched from the back, as readers do; the first whose directory holds the
// expected number of records is the one the library read.
Result<std::vector<DirectoryRecord>> read_directory_records(int fd, std::uint64_t size, std::uint64_t count) {
  const auto tail = read_tail(fd, size);
  if (!tail) return fail("cannot read the end of the archive");
  std::optional<std::vector<DirectoryRecord>> records;
  for_each_end_record(*tail, [&](std::size_t at) {
    if (auto place = place_of(fd, tail->start + at, &tail->bytes[at])) records = walk(fd, size, *place, count);
    return records.has_value();
  });
  if (records) return std::move(*records);
  return fail("cannot find a central directory with " + std::to_string(count) + " entries");
}

// The library reads every end record whose directory lies before it, and sizes its table of
// entries by the record's count before it reads a single entry: the largest claim decides.
DirectoryClaim largest_directory_claim(int fd, std::uint64_t size) {
  const auto tail = read_tail(fd, size);
  if (!tail) return {};
  DirectoryClaim largest;
  for_each_end_record(*tail, [&](std::size_t at) {
    const std::uint64_t end = tail->start + at;
    auto place = place_of(fd, end, &tail->bytes[at]);
    if (place && place->offset <= end && place->size <= end - place->offset) {
      largest.entries = std::max(largest.entries, place->count);
      largest.bytes = std::max(largest.bytes, place->size);
    }
    return false;
  });
  return largest;
}

}  // namespace ql::unzip
