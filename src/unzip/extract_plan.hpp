#pragma once
// Which entries may be extracted side by side and still leave what extracting them one after
// another in directory order would leave.
#include <cstddef>
#include <span>
#include <vector>

#include "unzip/zip_archive.hpp"

namespace ql::unzip {

// The end of the longest run of entries from `begin` (always past `begin`) in which no entry
// needs as a folder a path that an earlier entry of the run writes as a file, and no file
// entry's target is a folder of an earlier entry.
std::size_t independent_run_end(std::span<const ZipEntry> entries, std::size_t begin);

// For each entry of `run`: true when no later file entry of the run has the same target.
std::vector<bool> last_writers(std::span<const ZipEntry> run);

}  // namespace ql::unzip
