// libFuzzer target: ZIP extraction into a fresh temporary folder. Whatever the archive holds,
// nothing may appear outside the output folder, not even through the symbolic link `out/link`
// that points at the neighbouring folder `outside`, and extraction never makes links itself.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/extractor.hpp"
#include "commands/output_tree.hpp"
#include "commands/zip_archive.hpp"
#include "support/handles.hpp"

namespace fs = std::filesystem;

namespace {

// One folder per fuzzing process: /dev/shm when there is one (extraction is mostly file creation).
const fs::path& work_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::is_directory("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string());
    pattern += "/ql-unzip-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) __builtin_trap();
    std::atexit([] { std::error_code ignored; fs::remove_all(work_root(), ignored); });
    return fs::path(pattern);
  }();
  return root;
}

void reset_tree(const fs::path& root) {
  std::error_code ignored;
  fs::remove_all(root / "out", ignored);
  fs::remove_all(root / "outside", ignored);
  fs::create_directory(root / "out");
  fs::create_directory(root / "outside");
  fs::create_directory_symlink("../outside", root / "out" / "link");
}

bool write_archive(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  ql::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  return fd && write(fd.get(), data, size) == static_cast<ssize_t>(size);
}

// Everything below the root is the archive, `outside` (empty), and in `out` regular files,
// folders and the one planted link.
void check_nothing_escaped(const fs::path& root) {
  for (const auto& item : fs::directory_iterator(root)) {
    const auto name = item.path().filename();
    if (name != "archive.zip" && name != "out" && name != "outside") __builtin_trap();
  }
  if (!fs::is_empty(root / "outside")) __builtin_trap();
  for (const auto& item : fs::recursive_directory_iterator(root / "out")) {
    const auto status = item.symlink_status();
    if (fs::is_symlink(status) && item.path() != root / "out" / "link") __builtin_trap();
    if (!fs::is_symlink(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& root = work_root();
  reset_tree(root);
  const fs::path archive_path = root / "archive.zip";
  if (!write_archive(archive_path, data, size)) __builtin_trap();

  ql::UniqueFd fd(open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) __builtin_trap();
  auto archive = ql::commands::ZipArchive::open(fd.get(), archive_path);
  if (archive) {
    auto entries = archive->entries();
    auto tree = ql::commands::OutputTree::open(root / "out");
    if (!tree) __builtin_trap();
    // One thread: the same input must take the same path every time it runs.
    if (entries) (void)ql::commands::extract_entries(*archive, *entries, *tree, {.threads = 1});
  }
  check_nothing_escaped(root);
  return 0;
}
