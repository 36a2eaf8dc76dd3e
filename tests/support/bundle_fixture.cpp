/*
 * Sets up an installed bundle on disk and turns folder states into plain text that tests can
 * compare. SetUp builds the old bundle and records its tree; after an install, tree shows what the
 * bundle holds, bundle_tree what a given version should hold, and leftovers and work_folder what
 * lies beside it. move_with_sh stands apart and runs the administrator move through a shell.
 */
#include "bundle_fixture.hpp"

#include <algorithm>
#include <set>

#include "archive_builder.hpp"

namespace ql::test {

namespace fs = std::filesystem;

void BundleFixture::SetUp() {
  m_bundle = m_tmp / "apps/Quillore Loader.app";
  make_bundle(m_bundle, kOldVersion);
  m_operations = updater::system_operations();
  m_old_tree = tree(m_bundle);
}

void make_bundle(const fs::path& bundle, const std::string& version) {
  write_file(bundle / "Contents/Info.plist", info_plist(version));
  write_file(bundle / "Contents/MacOS/quillore-loader", "build " + version);
  fs::permissions(bundle / "Contents/MacOS/quillore-loader", fs::perms(0755));
}

// Must match the sorted output of tree line for line, so a file added to make_bundle needs its
// line here too. Permissions are not part of the text.
std::string BundleFixture::bundle_tree(const std::string& version) {
  return "Contents/\nContents/Info.plist=" + info_plist(version) +
         "\nContents/MacOS/\nContents/MacOS/quillore-loader=build " + version + "\n";
}

std::string BundleFixture::tree(const fs::path& root) {
  // Directory iteration has no fixed order; the set sorts the lines so that equal trees give equal
  // text.
  std::set<std::string> lines;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    auto line = item.path().lexically_relative(root).generic_string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be listed with that file's contents.
    if (item.is_symlink())
      line += " -> " + fs::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      line += "=" + read_file(item.path());
    else
      line += "/";
    lines.insert(line);
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> BundleFixture::leftovers() const {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(m_bundle.parent_path())) {
    auto name = item.path().filename().string();
    if (item.path() == m_bundle) continue;
    // Only a prefix followed by exactly six characters is shortened; any other name stays whole
    // and shows up in the result.
    for (const char* prefix : {updater::kUnpackPrefix, updater::kBackupPrefix})
      if (name.starts_with(prefix) && name.size() == std::string_view(prefix).size() + 6) name = prefix;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the first match in directory order, or an empty path when there is none.
fs::path BundleFixture::work_folder(const std::string& prefix) const {
  for (const auto& item : fs::directory_iterator(m_bundle.parent_path()))
    if (item.path().filename().string().starts_with(prefix)) return item.path();
  return {};
}

}  // namespace ql::test

namespace ql::test {

// An error from run_program means not_started and keeps its text; a non-zero exit status means
// refused, with no text.
updater::AdminMoveResult move_with_sh(const updater::AdminMovePaths& paths) {
  using Outcome = updater::AdminMoveResult::Outcome;
  auto status = updater::run_program({"/bin/sh", "-c", updater::admin_move_shell_command(paths)});
  if (!status) return {Outcome::not_started, status.error()};
  return {*status == 0 ? Outcome::moved : Outcome::refused, {}};
}

}  // namespace ql::test
