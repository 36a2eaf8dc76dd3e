#pragma once
// Read access to a ZIP archive on an open file: its directory and the raw bytes of each entry.
// Reading entries never moves the descriptor's offset, so any number of threads may read at once.
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/handles.hpp"
#include "support/result.hpp"

namespace ql::unzip {

using ZipHandle = support::Owned<zip_t, zip_discard>;

// The most entries an archive may hold, and the largest central directory: the ZIP library keeps
// its whole directory in memory (some 600 bytes an entry with short names, more with long ones),
// so the two bound what an unpack takes whatever the names.
inline constexpr std::uint64_t kMaxEntries = 100000;
inline constexpr std::uint64_t kMaxDirectoryBytes = 8 * 1024 * 1024;

enum class ZipMethod : std::uint16_t { stored = ZIP_CM_STORE, deflated = ZIP_CM_DEFLATE, bzip2 = ZIP_CM_BZIP2 };

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;                // decoded, cut at its first NUL
  std::vector<std::string> parts;  // the ordinary components of `name`
  bool is_folder = false;          // `name` ends with "/"
  std::uint16_t method = 0;
  bool encrypted = false;
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
  std::uint64_t local_offset = 0;  // where the entry's local header starts
};

// The compressed bytes of one entry, read front to back.
class RawEntryReader {
 public:
  RawEntryReader(int fd, std::uint64_t start, std::uint64_t size) : m_fd(fd), m_start(start), m_size(size) {}
  // The next bytes, up to `capacity`, into `buffer`; 0 at the end, or a failure text.
  Result<std::size_t> read(std::uint8_t* buffer, std::size_t capacity);
  // Up to `capacity` bytes from `position` on, leaving the reader where it is; 0 past the end.
  Result<std::size_t> read_at(std::uint64_t position, std::uint8_t* buffer, std::size_t capacity) const;
  std::uint64_t size() const { return m_size; }

 private:
  int m_fd;
  std::uint64_t m_start;
  std::uint64_t m_size;
  std::uint64_t m_position = 0;
};

class ZipArchive {
 public:
  // Reads the directory of the archive on `fd` (borrowed: it must outlive the object), or a
  // failure text naming `label`; an archive of more than kMaxEntries entries, or with a directory
  // of more than kMaxDirectoryBytes, is refused before its directory is read.
  static Result<ZipArchive> open(int fd, const std::string& label);

  // Every entry in directory order, or a failure text.
  Result<std::vector<ZipEntry>> entries() const;

  // A reader of the compressed data of `entry`, found through its local header; safe to call
  // from several threads. A failure text when the header is missing or the data runs past the end.
  Result<RawEntryReader> open_raw(const ZipEntry& entry) const;

 private:
  ZipArchive(ZipHandle zip, int fd, std::uint64_t size, std::string label)
      : m_zip(std::move(zip)), m_fd(fd), m_size(size), m_label(std::move(label)) {}
  Result<ZipEntry> entry(std::uint64_t index, const struct DirectoryRecord& record) const;

  ZipHandle m_zip;
  int m_fd;
  std::uint64_t m_size;
  std::string m_label;
};

}  // namespace ql::unzip
