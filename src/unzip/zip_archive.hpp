#pragma once
// Read access to a ZIP archive on an open file: its directory, entry by entry, and the raw bytes
// of each entry. Reading entries never moves the descriptor's offset, so any number of threads may
// read at once; the directory is never held whole, so an archive of any number of entries is read
// in bounded memory.
#include <cstdint>
#include <string>
#include <vector>

#include "support/result.hpp"
#include "unzip/zip_directory.hpp"

namespace ql::commands {

enum class ZipMethod : std::uint16_t { stored = 0, deflated = 8, bzip2 = 12 };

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

// The entries of an archive in directory order, one at a time.
class EntryCursor {
 public:
  // Reads the next entry into `entry`: true, or false past the last one, or a failure text naming
  // the archive.
  Result<bool> next(ZipEntry& entry);

 private:
  friend class ZipArchive;
  EntryCursor(int fd, DirectoryPlace place, const std::string& label) : m_records(fd, place), m_label(label) {}

  RecordReader m_records;
  DirectoryRecord m_record;
  const std::string& m_label;
  std::uint64_t m_index = 0;
};

class ZipArchive {
 public:
  // Finds the directory of the archive on `fd` (borrowed: it must outlive the object), or a
  // failure text naming `label`.
  static Result<ZipArchive> open(int fd, const std::string& label);

  // A cursor at the first entry; it must not outlive the archive.
  EntryCursor cursor() const { return EntryCursor(m_fd, m_place, m_label); }

  // Every entry in directory order, or a failure text; for archives known to be small.
  Result<std::vector<ZipEntry>> entries() const;

  // A reader of the compressed data of `entry`, found through its local header; safe to call
  // from several threads. A failure text when the header is missing or the data runs past the end.
  Result<RawEntryReader> open_raw(const ZipEntry& entry) const;

 private:
  ZipArchive(int fd, std::uint64_t size, DirectoryPlace place, std::string label)
      : m_fd(fd), m_size(size), m_place(place), m_label(std::move(label)) {}

  int m_fd;
  std::uint64_t m_size;
  DirectoryPlace m_place;
  std::string m_label;
};

}  // namespace ql::commands
