#pragma once
// Step 7 of unzip: every entry written below the output folder, files on several threads, with
// the same files and the same answer as extracting the entries one by one in directory order.
#include <span>
#include <string>

#include "commands/output_tree.hpp"
#include "commands/zip_archive.hpp"
#include "support/result.hpp"

namespace ql::commands {

struct ExtractOptions {
  unsigned threads = 0;  // 0: one per core, at most 16
};

// Nothing, or the failure of the earliest entry (in directory order) that could not be extracted.
Status extract_entries(const ZipArchive& archive, std::span<const ZipEntry> entries,
                       const OutputTree& tree, ExtractOptions options = {});

}  // namespace ql::commands
