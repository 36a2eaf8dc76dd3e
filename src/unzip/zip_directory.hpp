#pragma once
// The archive's central directory, read straight from the file: where the end record says it is,
// then its records one by one through a window of bounded size, so that the memory a directory
// takes does not grow with the number of its entries.
#include <cstdint>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace ql::commands {

struct DirectoryRecord {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;  // where the entry's local header starts
  std::string name;                // raw bytes
};

struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 0;
};

// The texts of a file that is no archive and of an archive whose records contradict each other.
inline constexpr const char* kNotAnArchive = "Not a zip archive";
inline constexpr const char* kInconsistent = "Zip archive inconsistent";

// Where the central directory of the archive on `fd` (`size` bytes long) lies and how many
// records it holds, from the last end record that names a directory inside the file; a failure text.
Result<DirectoryPlace> find_directory(int fd, std::uint64_t size);

// The records of one directory in order.
class RecordReader {
 public:
  RecordReader(int fd, DirectoryPlace place) : m_fd(fd), m_place(place) {}
  // Reads the next record into `record`: true, or false past the last one, or a failure text.
  Result<bool> next(DirectoryRecord& record);

 private:
  Status fill(std::size_t wanted);

  int m_fd;
  DirectoryPlace m_place;
  std::uint64_t m_read = 0;       // records read
  std::uint64_t m_consumed = 0;   // directory bytes behind the records read
  std::uint64_t m_window_at = 0;  // directory offset of m_window[0]
  std::vector<std::uint8_t> m_window;
};

// Reads exactly `length` bytes at `offset`; false on a short read or an error.
bool read_exact(int fd, std::uint64_t offset, void* buffer, std::size_t length);

}  // namespace ql::commands
