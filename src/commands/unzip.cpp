#include "commands/unzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "commands/extractor.hpp"
#include "commands/output_tree.hpp"
#include "commands/zip_archive.hpp"
#include "support/handles.hpp"
#include "support/os_error.hpp"

namespace ql::commands {

namespace {

Result<std::string> resolved(const std::string& path) {
  Owned<char, std::free> real(realpath(path.c_str(), nullptr));
  if (!real) return fail(last_os_error_text());
  return std::string(real.get());
}

Status create_if_missing(const std::string& folder) {
  struct stat st{};
  if (stat(folder.c_str(), &st) == 0 || errno != ENOENT) return {};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error_text(error.value()));
  return {};
}

}  // namespace

Status unzip(const std::string& path, const std::string& output) {
  auto archive_path = resolved(path);
  if (!archive_path) return fail(archive_path.error());
  UniqueFd fd(open(archive_path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(last_os_error_text());
  auto archive = ZipArchive::open(fd.get(), *archive_path);
  if (!archive) return fail(archive.error());
  auto entries = archive->entries();
  if (!entries) return fail(entries.error());

  if (auto created = create_if_missing(output); !created) return created;
  auto output_path = resolved(output);
  if (!output_path) return fail(output_path.error());
  struct stat st{};
  if (stat(output_path->c_str(), &st) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(st.st_mode)) return fail("path \"" + *output_path + "\" is not a directory");
  auto tree = OutputTree::open(*output_path);
  if (!tree) return fail(tree.error());

  return extract_entries(*archive, *entries, *tree);
}

}  // namespace ql::commands
