#pragma once
// The fields of the central directory that the ZIP library does not hand out unchanged: the
// name's exact bytes (it turns NULs into blanks), the general-purpose flags and where each
// entry's local header starts.
#include <cstdint>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace ql::unzip {

struct DirectoryRecord {
  std::uint16_t flags = 0;
  std::string name;  // raw bytes
  std::uint64_t local_offset = 0;
};

// The records of the central directory of the archive on `fd` (`size` bytes long) that holds
// exactly `count` entries, in directory order; a failure text when none is found.
Result<std::vector<DirectoryRecord>> read_directory_records(int fd, std::uint64_t size, std::uint64_t count);

struct DirectoryClaim {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The most entries and the most directory bytes any end record in the tail of the archive on `fd`
// (`size` bytes long) claims for a directory that lies before it, through its ZIP64 form where
// there is one; zeros when there is no such record. It reads a few blocks, whatever the claim.
DirectoryClaim largest_directory_claim(int fd, std::uint64_t size);

// Reads exactly `length` bytes at `offset`; false on a short read or an error.
bool read_exact(int fd, std::uint64_t offset, void* buffer, std::size_t length);

}  // namespace ql::unzip
