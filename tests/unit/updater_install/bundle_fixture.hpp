#pragma once
// A temporary "Quillore Loader.app" bundle with a running build, and a private temporary folder
// for the installer's unpack and backup folders.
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

class BundleFixture : public testing::Test {
 protected:
  void SetUp() override;

  // Makes a bundle at `bundle` holding the build named `marker`.
  static void make_bundle(const std::filesystem::path& bundle, const std::string& marker);

  // Every path beneath `root`, with a file's contents or a link's target: "Contents/Info.plist=plist old".
  static std::string tree(const std::filesystem::path& root);

  // The names in the installer's temporary folder, with their six random characters cut off.
  std::vector<std::string> temp_prefixes() const;
  // The one folder in the temporary folder whose name starts with `prefix`.
  std::filesystem::path temp_folder(const std::string& prefix) const;

  Status install(const std::vector<unsigned char>& archive) {
    return updater::install_archive(archive, m_bundle, m_operations);
  }

  TempDir m_tmp;
  std::filesystem::path m_bundle;
  std::filesystem::path m_temp_root;
  updater::SwapOperations m_operations;
  std::string m_old_tree;  // tree(m_bundle) right after set-up
};

}  // namespace ql::test

namespace ql::test {

// The administrator move as it would run on macOS, minus the password prompt: the shell command
// run by /bin/sh with the test's own rights.
updater::AdminMoveResult move_with_sh(const updater::AdminMovePaths& paths);

}  // namespace ql::test
