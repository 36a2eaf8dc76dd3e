#include "commands/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/handles.hpp"
#include "support/os_error.hpp"
#include "unzip/extractor.hpp"
#include "unzip/output_tree.hpp"
#include "unzip/unzip_staging.hpp"
#include "unzip/zip_archive.hpp"

namespace ql::commands {

namespace {

Result<std::string> resolved(const std::string& path) {
  Owned<char, std::free> real(realpath(path.c_str(), nullptr));
  if (!real) return fail(last_os_error_text());
  return std::string(real.get());
}

Status create_if_missing(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0 || errno != ENOENT) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

// Entries are read from the directory and extracted a batch at a time, so that memory stays the
// same whatever the number of entries: this many at most, or names of this many bytes.
constexpr std::size_t kBatchEntries = 4096;
constexpr std::size_t kBatchNameBytes = 1u << 20;

// The next entries of `cursor` in `batch` (emptied first; empty past the last entry), or a failure text.
Status next_batch(EntryCursor& cursor, std::vector<ZipEntry>& batch) {
  batch.clear();
  std::size_t name_bytes = 0;
  for (ZipEntry entry; batch.size() < kBatchEntries && name_bytes < kBatchNameBytes;) {
    auto read = cursor.next(entry);
    if (!read) return fail(read.error());
    if (!*read) break;
    name_bytes += entry.name.size();
    batch.push_back(std::move(entry));
  }
  return {};
}

// Reads the whole directory once, so that a damaged one fails before anything is written.
Status check_directory(const ZipArchive& archive) {
  EntryCursor cursor = archive.cursor();
  for (ZipEntry entry;;) {
    auto read = cursor.next(entry);
    if (!read) return fail(read.error());
    if (!*read) return {};
  }
}

// Extracts every entry, batch by batch in directory order, into the staging tree.
Extracted extract_all(const ZipArchive& archive, const OutputTree& tree) {
  EntryCursor cursor = archive.cursor();
  std::vector<ZipEntry> batch;
  for (std::size_t done = 0;;) {
    if (auto read = next_batch(cursor, batch); !read) return {done, fail(read.error())};
    if (batch.empty()) return {done, {}};
    Extracted extracted = extract_entries(archive, batch, tree);
    if (!extracted.status) return extracted;
    done += batch.size();
  }
}

// After a failure at entry `failed`, drops the staged top-level entries that entries from
// `failed` on belong to: they are incomplete, and the output keeps what it has under those names.
// False when the directory can no longer be read to its end: then no staged entry is known complete.
bool discard_incomplete(const ZipArchive& archive, const UnzipStaging& staging, std::size_t failed) {
  EntryCursor cursor = archive.cursor();
  for (ZipEntry entry;;) {
    auto read = cursor.next(entry);
    if (!read) return false;
    if (!*read) return true;
    if (entry.index >= failed && !entry.parts.empty()) staging.discard(entry.parts.front());
  }
}

}  // namespace

Status unzip(const std::string& path, const std::string& output) {
  auto archive_path = resolved(path);
  if (!archive_path) return fail(archive_path.error());
  UniqueFd fd(open(archive_path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  auto archive = ZipArchive::open(fd.get(), *archive_path);
  if (!archive) return fail(archive.error());
  if (auto checked = check_directory(*archive); !checked) return checked;

  if (auto created = create_if_missing(output); !created) return created;
  auto output_path = resolved(output);
  if (!output_path) return fail(output_path.error());
  struct stat st {};
  if (stat(output_path->c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return fail("path \"" + *output_path + "\" is not a directory");
  auto staging = UnzipStaging::create(*output_path);
  if (!staging) return fail(staging.error());
  auto tree = OutputTree::open(staging->tree(), *output_path);
  if (!tree) return fail(tree.error());

  const Extracted extracted = extract_all(*archive, *tree);
  const bool complete = extracted.status || discard_incomplete(*archive, *staging, extracted.failed);
  const Status placed = complete ? staging->place_all() : Status{};
  if (!extracted.status) return extracted.status;
  return placed;
}

}  // namespace ql::commands
