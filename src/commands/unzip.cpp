/*
 * Extracts a ZIP archive into a staging tree, then puts the finished top-level entries in place in
 * the output folder. The archive is opened and its entries are read before the output is touched,
 * so an unreadable archive creates no folder. Extraction reports its status and a failing
 * position, which decides what place_complete may place.
 */
#include "commands/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>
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
  // Given nullptr, realpath allocates its result with malloc, hence std::free. It fails on a
  // missing path, so unzip creates the output folder before resolving it.
  support::Owned<char, std::free> real(realpath(path.c_str(), nullptr));
  if (!real) return fail(support::last_os_error_text());
  return std::string(real.get());
}

Status create_if_missing(const std::string& folder) {
  struct stat st {};
  // Only ENOENT leads to creation; other stat errors are left to the resolving that follows in
  // unzip.
  if (stat(folder.c_str(), &st) == 0 || errno != ENOENT) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(support::os_error_text(error.value()));
  return {};
}

// The top-level names of `entries` in the order they first appear, each with the position of the
// last entry below it.
std::vector<std::pair<std::string, std::size_t>> top_level_entries(std::span<const unzip::ZipEntry> entries) {
  std::vector<std::pair<std::string, std::size_t>> names;
  std::unordered_map<std::string, std::size_t> where;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].parts.empty()) continue;
    // names.size() is the slot a new name will take; a known name keeps its slot. Entries a/x, b,
    // a/y give (a, 2), (b, 1).
    auto [it, added] = where.try_emplace(entries[i].parts.front(), names.size());
    if (added) names.emplace_back(entries[i].parts.front(), i);
    names[it->second].second = i;
  }
  return names;
}

// Puts in place each top-level entry whose entries all come before `failed`: they are complete.
Status place_complete(const unzip::UnzipStaging& staging, std::span<const unzip::ZipEntry> entries,
                      std::size_t failed) {
  for (const auto& [name, last] : top_level_entries(entries)) {
    // With those entries and `failed` = 2, a is skipped and b is placed.
    if (last >= failed) continue;
    TRY(staging.place(name));
  }
  return {};
}

}  // namespace

Status unzip(const std::string& path, const std::string& output) {
  auto archive_path = TRY(resolved(path));
  support::UniqueFd fd(open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(support::last_os_error_text());
  auto archive = TRY(unzip::ZipArchive::open(fd.get(), archive_path));
  auto entries = TRY(archive.entries());

  TRY(create_if_missing(output));
  auto output_path = TRY(resolved(output));
  struct stat st {};
  if (stat(output_path.c_str(), &st) != 0) return fail(support::last_os_error_text());
  // create_if_missing accepts whatever already exists, even a regular file, so the type is checked
  // here.
  if (!S_ISDIR(st.st_mode)) return fail("path \"" + output_path + "\" is not a directory");
  auto staging = TRY(unzip::UnzipStaging::create(output_path));
  auto tree = TRY(unzip::OutputTree::open(staging.tree(), output_path));

  const unzip::Extracted extracted = unzip::extract_entries(archive, entries, tree);
  // Runs after a failed extraction too; the extraction's failure is then returned ahead of a
  // placing failure.
  const Status placed = place_complete(staging, entries, extracted.failed);
  if (!extracted.status) return extracted.status;
  return placed;
}

}  // namespace ql::commands
