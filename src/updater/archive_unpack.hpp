#pragma once
// Unpacking a gzip-compressed tar archive held in memory beneath one folder.
#include <filesystem>
#include <span>

#include "support/result.hpp"

namespace ql::updater {

// Writes every entry of `archive` beneath `target` (an existing folder given by its canonical
// path) with its stored path, mode and modification time. Entries with a ".." component are not
// written; nothing is written outside `target` or through a link. Setuid, setgid and sticky bits
// are dropped; a device node, FIFO or socket fails the unpacking. On failure libarchive's message
// or ours.
Status unpack_archive(std::span<const unsigned char> archive, const std::filesystem::path& target);

}  // namespace ql::updater
