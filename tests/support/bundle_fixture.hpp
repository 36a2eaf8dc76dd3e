#pragma once
// A temporary "apps/Quillore Loader.app" bundle running build 3.4.1, into which tests install
// 3.4.2; the installer's working folders go beside it in "apps/".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "updater/install.hpp"

namespace ql::test {

// "" for success, else the error text: readable in a failed expectation.
template <class T>
std::string text_of(const std::expected<T, std::string>& result) {
  return result ? "" : result.error();
}

inline constexpr char kOldVersion[] = "3.4.1";
inline constexpr char kNewVersion[] = "3.4.2";

// Makes a bundle at `bundle` holding the build `version` (Info.plist and program).
void make_bundle(const std::filesystem::path& bundle, const std::string& version);

class BundleFixture : public testing::Test {
 protected:
  void SetUp() override;

  // Every path beneath `root`, with a file's contents or a link's target: "Contents/MacOS/quillore-loader=build 3.4.1".
  static std::string tree(const std::filesystem::path& root);

  // tree() of a bundle as make_bundle or make_build_archive makes it.
  static std::string bundle_tree(const std::string& version);

  // The names beside the bundle in its folder; a working folder's name without its six random characters.
  std::vector<std::string> leftovers() const;
  // The one folder beside the bundle whose name starts with `prefix`.
  std::filesystem::path work_folder(const std::string& prefix) const;

  // Installs `archive` over the bundle, announced as kNewVersion.
  Status install(const std::vector<unsigned char>& archive) {
    return updater::install_archive(archive, target(), m_operations);
  }
  updater::InstallTarget target() const {
    return {.bundle = m_bundle, .executable = m_bundle / "Contents/MacOS/quillore-loader", .version = kNewVersion};
  }

  TempDir m_tmp;
  std::filesystem::path m_bundle;
  updater::SwapOperations m_operations;
  std::string m_old_tree;  // tree(m_bundle) right after set-up
};

}  // namespace ql::test

namespace ql::test {

// The administrator move as it would run on macOS, minus the password prompt: the shell command
// run by /bin/sh with the test's own rights.
updater::AdminMoveResult move_with_sh(const updater::AdminMovePaths& paths);

}  // namespace ql::test
