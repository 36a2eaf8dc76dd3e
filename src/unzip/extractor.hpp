#pragma once
// Step 7 of unzip: every entry written below the output folder, files on several threads, with
// the same files and the same answer as extracting the entries one by one in directory order.
#include <span>
#include <string>

#include "support/result.hpp"
#include "unzip/output_tree.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::unzip {

struct ExtractOptions {
  unsigned threads = 0;  // 0: one per core, at most 16
};

// How far an extraction got: every entry before `failed` (in directory order; all of them on
// success) was extracted, and `status` is the failure of entry `failed`. Entries after it may
// have been written in part too.
struct Extracted {
  std::size_t failed = 0;
  Status status;
};

Extracted extract_entries(const ZipArchive& archive, std::span<const ZipEntry> entries, const OutputTree& tree,
                          ExtractOptions options = {});

}  // namespace ql::unzip
