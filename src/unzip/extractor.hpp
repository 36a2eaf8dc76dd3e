#pragma once
// Step 7 of unzip: every entry written below the output folder, files on several threads, with
// the same files and the same answer as extracting the entries one by one in directory order.
#include <span>
#include <string>

#include "support/result.hpp"
#include "unzip/output_tree.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::commands {

struct ExtractOptions {
  unsigned threads = 0;  // 0: one per core, at most 16
};

// How far an extraction got: every entry before the one whose directory index is `failed` (all
// of them on success, `failed` then being one past the last) was extracted, and `status` is the
// failure of that entry. Entries after it may have been written in part too.
struct Extracted {
  std::size_t failed = 0;
  Status status;
};

Extracted extract_entries(const ZipArchive& archive, std::span<const ZipEntry> entries, const OutputTree& tree,
                          ExtractOptions options = {});

}  // namespace ql::commands
