// Our verifier against Debian's minisign, and minisign against the release tool.
#include <gtest/gtest.h>
#include <sodium.h>

#include "build_settings.hpp"
#include "signing.hpp"
#include "support/test_support.hpp"
#include "tool_runner.hpp"
#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace ql::updater {
namespace {

namespace fs = std::filesystem;

const std::string kChanged = "Verify signature error: The signature verification failed";

// Wraps the .minisig text in Base64 before checking it, because verify_signature takes it in that
// form. Returns "" when the signature is good, otherwise the error text, so expectations can
// compare plain strings.
std::string verify_file(const fs::path& data, const fs::path& signature, const std::string& key_setting) {
  const auto status = updater::verify_signature(test::as_bytes(test::read_file(data)),
                                                updater::base64_encode(test::read_file(signature)), key_setting);
  return status ? "" : status.error();
}

// The setting is the whole .pub file in Base64, comment line included, and not just the key.
std::string setting_of(const fs::path& public_key) { return updater::base64_encode(test::read_file(public_key)); }

// Each test gets its own folder and its own random data to sign. m_tmp must stay declared before
// m_data, whose initialiser uses it.
class InteropTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(300000, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    test::write_file(m_data, bytes);
    // A missing minisign fails the test instead of skipping it, and the fatal assertion in SetUp
    // keeps the test body from running.
    ASSERT_EQ(run({"minisign", "-v"}).status, 0) << "Debian's minisign must be installed (tools/packages.txt)";
  }
  test::ToolRun run(const std::vector<std::string>& argv) { return test::run_tool(argv, m_tmp.path()); }
  // Flips one byte of the signed file.
  void change_data() {
    auto bytes = test::read_file(m_data);
    // Flipping the lowest bit of the middle byte changes the contents but not the length. A second
    // call would flip it back and make the signatures valid again.
    bytes[bytes.size() / 2] ^= 1;
    test::write_file(m_data, bytes);
  }
  test::TempDir m_tmp;
  fs::path m_data = m_tmp / "update.tar.gz";
};

TEST_F(InteropTest, MinisignSignaturesVerifyInBothForms) {
  const auto key = (m_tmp / "mini").string();
  const auto prehashed = m_tmp / "ed.minisig", legacy = m_tmp / "legacy.minisig";
  // -W makes a key without a password, so neither this call nor the signing below stops to ask for
  // one.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key"}).status, 0);
  ASSERT_EQ(run({"minisign", "-S", "-s", key + ".key", "-m", m_data.string(), "-x", prehashed.string()}).status, 0);
  ASSERT_EQ(run({"minisign", "-S", "-l", "-s", key + ".key", "-m", m_data.string(), "-x", legacy.string()}).status, 0);
  // The forms are checked before verifying. If both files held the same form, the checks below
  // would pass while testing only one of them.
  EXPECT_EQ(updater::parse_signature_text(updater::base64_encode(test::read_file(prehashed)))->form,
            updater::SignatureForm::prehashed);
  EXPECT_EQ(updater::parse_signature_text(updater::base64_encode(test::read_file(legacy)))->form,
            updater::SignatureForm::legacy);
  const auto setting = setting_of(key + ".pub");
  // 152 characters are 38 groups of four, which stand for 112 to 114 bytes: the length of the
  // two-line .pub file.
  EXPECT_EQ(setting.size(), 152u);
  EXPECT_EQ(verify_file(m_data, prehashed, setting), "");
  EXPECT_EQ(verify_file(m_data, legacy, setting), "");
  // Both signatures were made over the old contents, so each must now fail, and with the signature
  // error rather than a parsing error.
  change_data();
  EXPECT_EQ(verify_file(m_data, prehashed, setting), kChanged);
  EXPECT_EQ(verify_file(m_data, legacy, setting), kChanged);
}

TEST_F(InteropTest, BuildKeySettingVerifiesMinisignSignatures) {
  const auto signature = m_tmp / "build.minisig";
  ASSERT_EQ(run({"minisign", "-S", "-s", (test::test_keys_dir() / "update.key").string(), "-m", m_data.string(), "-x",
                 signature.string()})
                .status,
            0);
  // Ties the key compiled into the build to the test key pair. If the two drift apart, this line
  // shows it, where the check below would only report a bad signature.
  EXPECT_EQ(std::string(QUILLORE_UPDATE_PUBKEY_TEXT), setting_of(test::test_keys_dir() / "update.pub"));
  EXPECT_EQ(verify_file(m_data, signature, QUILLORE_UPDATE_PUBKEY_TEXT), "");
}

TEST_F(InteropTest, ReleaseToolSignaturesVerifyWithMinisign) {
  const auto key = (m_tmp / "release").string();
  const auto keygen = run({test::kReleaseTool, "keygen", key});
  ASSERT_EQ(keygen.status, 0) << keygen.output;
  const auto setting = setting_of(key + ".pub");
  EXPECT_EQ(keygen.output, setting + "\n") << "keygen prints the public-key setting and nothing else";
  EXPECT_EQ(setting.size(), 152u);
  // The owner alone may read and write the secret key, mode 0600. The mask leaves only the
  // permission bits to compare.
  EXPECT_EQ(fs::status(key + ".key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const auto legacy = m_data.string() + ".legacy";
  // Without --out the signature goes to the data file's name plus ".minisig". What the tool prints
  // is that file in Base64, the form the announcement carries.
  const auto signed_ed = run({test::kReleaseTool, "sign", key + ".key", m_data.string()});
  const auto signed_legacy = run({test::kReleaseTool, "sign", "--legacy", "--trusted-comment", "release 3.4.2", "--out",
                                  legacy, key + ".key", m_data.string()});
  ASSERT_EQ(signed_ed.status, 0) << signed_ed.output;
  ASSERT_EQ(signed_legacy.status, 0) << signed_legacy.output;
  EXPECT_EQ(signed_ed.output, updater::base64_encode(test::read_file(m_data.string() + ".minisig")) + "\n");

  const auto pub = key + ".pub";
  // Without -x minisign looks for the data file's name plus ".minisig", so this also checks the
  // tool's default name. -H accepts only the prehashed form.
  EXPECT_EQ(run({"minisign", "-V", "-H", "-p", pub, "-m", m_data.string()}).status, 0);
  const auto legacy_check = run({"minisign", "-V", "-p", pub, "-m", m_data.string(), "-x", legacy});
  EXPECT_EQ(legacy_check.status, 0) << legacy_check.output;
  // The trusted comment is itself covered by a signature, so finding it in the output of a
  // successful check shows that the tool signed it correctly.
  EXPECT_NE(legacy_check.output.find("Trusted comment: release 3.4.2"), std::string::npos) << legacy_check.output;
  EXPECT_NE(run({"minisign", "-V", "-H", "-p", pub, "-m", m_data.string(), "-x", legacy}).status, 0)
      << "-H refuses the legacy form: our --legacy really writes it";
  // The same two files must also satisfy the updater's verifier, so both implementations agree on
  // each form.
  EXPECT_EQ(verify_file(m_data, m_data.string() + ".minisig", setting), "");
  EXPECT_EQ(verify_file(m_data, legacy, setting), "");

  change_data();
  EXPECT_NE(run({"minisign", "-V", "-p", pub, "-m", m_data.string()}).status, 0);
  EXPECT_NE(run({"minisign", "-V", "-p", pub, "-m", m_data.string(), "-x", legacy}).status, 0);
}

// Crosses the key files over: each tool signs with a secret key the other one made, and the result
// is checked against that key's public half.
TEST_F(InteropTest, SecretKeyFilesWorkInBothTools) {
  const auto ours = (m_tmp / "ours").string();
  const auto by_minisign = (m_tmp / "by-minisign").string(), by_us = (m_tmp / "by-us").string();
  const auto theirs = (m_tmp / "theirs").string();
  ASSERT_EQ(run({test::kReleaseTool, "keygen", ours}).status, 0);
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", theirs + ".pub", "-s", theirs + ".key"}).status, 0);
  // minisign signs with our secret key file, we sign with minisign's.
  ASSERT_EQ(run({"minisign", "-S", "-s", ours + ".key", "-m", m_data.string(), "-x", by_minisign}).status, 0);
  const auto signed_by_us = run({test::kReleaseTool, "sign", "--out", by_us, theirs + ".key", m_data.string()});
  ASSERT_EQ(signed_by_us.status, 0) << signed_by_us.output;
  EXPECT_EQ(run({"minisign", "-V", "-p", ours + ".pub", "-m", m_data.string(), "-x", by_minisign}).status, 0);
  EXPECT_EQ(run({"minisign", "-V", "-p", theirs + ".pub", "-m", m_data.string(), "-x", by_us}).status, 0);
  EXPECT_EQ(verify_file(m_data, by_minisign, setting_of(ours + ".pub")), "");
  // minisign recreates our public key from our secret key file: the key identifier and key agree.
  ASSERT_EQ(run({"minisign", "-R", "-s", ours + ".key", "-p", ours + ".recreated"}).status, 0);
  // Compares whole files, so the comment line has to match minisign's wording as well as the key
  // line.
  EXPECT_EQ(test::read_file(ours + ".recreated"), test::read_file(ours + ".pub"));
}

TEST_F(InteropTest, SecretKeyIsNeverPrinted) {
  const auto key = (m_tmp / "k").string();
  const auto keygen = run({test::kReleaseTool, "keygen", key});
  // Characters 84 to 124 of the key line encode secret key bytes 63 to 93.
  const auto key_text = test::read_file(key + ".key");
  // Skips the comment line, then takes 40 characters from offset 84. Four characters hold three
  // bytes, so 84 characters are 63 bytes and 40 are 30 bytes. Starting on a multiple of four keeps
  // the piece aligned with whole bytes.
  const auto secret_part = key_text.substr(key_text.find('\n') + 1 + 84, 40);
  const auto sign = run({test::kReleaseTool, "sign", key + ".key", m_data.string()});
  const auto refused = run({test::kReleaseTool, "keygen", key});  // exists: refused, key file left alone
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output,
            "quillore-release: " + key + ".key exists; keygen writes no key pair over another (--force does)\n");
  // The refusal is searched too, because an error message could leak the key just as normal output
  // could.
  for (const auto* output : {&keygen.output, &sign.output, &refused.output})
    EXPECT_EQ(output->find(secret_part), std::string::npos) << *output;
}

}  // namespace
}  // namespace ql::updater
