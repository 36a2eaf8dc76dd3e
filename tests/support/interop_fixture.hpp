/*
 * Prepares a random file in a scratch folder for signing, and gives the pieces for checking it
 * both with the updater's verifier and with minisign. SetUp writes the file before each test, run
 * starts tools inside the same folder, and verify_file turns the verifier's answer into text that
 * a test can compare.
 */
#pragma once
// Our verifier and Debian's minisign side by side: a scratch folder with a signed file in it.
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/signing.hpp"
#include "support/test_support.hpp"
#include "support/tool_runner.hpp"
#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace ql::test {

inline std::string verify_file(const std::filesystem::path& data, const std::filesystem::path& signature,
                               const std::string& key_setting) {
  // The signature file is wrapped in Base64 here because the verifier takes it in that form, while
  // minisign reads the plain file.
  const auto status =
      updater::verify_signature(as_bytes(read_file(data)), updater::base64_encode(read_file(signature)), key_setting);
  return status ? "" : status.error();
}

inline std::string setting_of(const std::filesystem::path& public_key) {
  return updater::base64_encode(read_file(public_key));
}

class InteropTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(300000, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    write_file(m_data, bytes);
    ASSERT_EQ(run({"minisign", "-v"}).status, 0) << "Debian's minisign must be installed (tools/packages.txt)";
  }
  ToolRun run(const std::vector<std::string>& argv) { return run_tool(argv, m_tmp.path()); }
  // Flips one byte of the signed file.
  void change_data() {
    auto bytes = read_file(m_data);
    // Flipping the lowest bit keeps the length at 300000, and a second call restores the original
    // byte.
    bytes[bytes.size() / 2] ^= 1;
    write_file(m_data, bytes);
  }
  TempDir m_tmp;
  std::filesystem::path m_data = m_tmp / "update.tar.gz";
};

}  // namespace ql::test
