/*
 * Prepares real files for the installer tests and turns folder trees into text. SetUp makes a
 * bundle and a separate temporary folder, points the system operations at that folder, and records
 * the bundle's tree for comparison after an install. Leftover installer folders are then looked up
 * by prefix, because their names end in random characters.
 */
#include "bundle_fixture.hpp"

#include <algorithm>
#include <set>

namespace ql::test {

namespace fs = std::filesystem;

void BundleFixture::SetUp() {
  m_bundle = m_tmp / "Quillore Loader.app";
  m_temp_root = m_tmp / "temp";
  fs::create_directories(m_temp_root);
  make_bundle(m_bundle, "old");
  m_operations = updater::system_operations();
  m_operations.temp_root = m_temp_root;
  m_old_tree = tree(m_bundle);
}

void BundleFixture::make_bundle(const fs::path& bundle, const std::string& marker) {
  write_file(bundle / "Contents/Info.plist", "plist " + marker);
  write_file(bundle / "Contents/MacOS/quillore-loader", "build " + marker);
  fs::permissions(bundle / "Contents/MacOS/quillore-loader", fs::perms(0755));
}

std::string BundleFixture::tree(const fs::path& root) {
  std::set<std::string> lines;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    auto line = item.path().lexically_relative(root).generic_string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be shown with that file's contents.
    if (item.is_symlink())
      line += " -> " + fs::read_symlink(item.path()).string();
    else if (item.is_regular_file())
      line += "=" + read_file(item.path());
    else
      line += "/";
    // The set sorts the lines, since directory iteration has no fixed order.
    lines.insert(line);
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> BundleFixture::temp_prefixes() const {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(m_temp_root)) {
    auto name = item.path().filename().string();
    // A name of six characters or fewer stays whole, so a stray short file still shows up.
    names.push_back(name.size() > 6 ? name.substr(0, name.size() - 6) : name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

fs::path BundleFixture::temp_folder(const std::string& prefix) const {
  for (const auto& item : fs::directory_iterator(m_temp_root))
    if (item.path().filename().string().starts_with(prefix)) return item.path();
  return {};
}

}  // namespace ql::test

namespace ql::test {

updater::AdminMoveResult move_with_sh(const updater::AdminMovePaths& paths) {
  using Outcome = updater::AdminMoveResult::Outcome;
  auto status = updater::run_program({"/bin/sh", "-c", updater::admin_move_shell_command(paths)});
  // No exit status means the shell did not run; a non-zero status counts as a refusal and carries
  // no error text.
  if (!status) return {Outcome::not_started, status.error()};
  return {*status == 0 ? Outcome::moved : Outcome::refused, {}};
}

}  // namespace ql::test
