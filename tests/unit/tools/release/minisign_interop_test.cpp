// Debian's minisign against the release tool's keys and signatures.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/interop_fixture.hpp"

namespace ql::release {
namespace {

namespace fs = std::filesystem;
using test::InteropTest;
using test::setting_of;
using test::verify_file;

// Signs one file in both signature forms and has minisign and the updater's own check accept each,
// then changes the data and expects minisign to refuse both.
TEST_F(InteropTest, ReleaseToolSignaturesVerifyWithMinisign) {
  // This is a prefix: keygen adds `.key` for the secret half and `.pub` for the public half.
  const auto key = (m_tmp / "release").string();
  const auto keygen = run({test::kReleaseTool, "keygen", key});
  ASSERT_EQ(keygen.status, 0) << keygen.output;
  const auto setting = setting_of(key + ".pub");
  EXPECT_EQ(keygen.output, setting + "\n") << "keygen prints the public-key setting and nothing else";
  // The setting is the whole public key file in Base64, and 152 characters stand for 112 to 114
  // bytes.
  EXPECT_EQ(setting.size(), 152u);
  // The comparison is exact, so a single group or other permission bit on the secret key fails the
  // test.
  EXPECT_EQ(fs::status(key + ".key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A path of its own keeps the legacy signature from replacing the default one, which sign writes
  // beside the data as `.minisig`.
  const auto legacy = m_data.string() + ".legacy";
  const auto signed_ed = run({test::kReleaseTool, "sign", key + ".key", m_data.string()});
  const auto signed_legacy = run({test::kReleaseTool, "sign", "--legacy", "--trusted-comment", "release 3.4.2", "--out",
                                  legacy, key + ".key", m_data.string()});
  ASSERT_EQ(signed_ed.status, 0) << signed_ed.output;
  ASSERT_EQ(signed_legacy.status, 0) << signed_legacy.output;
  EXPECT_EQ(signed_ed.output, updater::base64_encode(test::read_file(m_data.string() + ".minisig")) + "\n");

  const auto pub = key + ".pub";
  // Without `-x` minisign looks for the data file's name plus `.minisig`; `-H` makes it insist on
  // the prehashed form.
  EXPECT_EQ(run({"minisign", "-V", "-H", "-p", pub, "-m", m_data.string()}).status, 0);
  const auto legacy_check = run({"minisign", "-V", "-p", pub, "-m", m_data.string(), "-x", legacy});
  EXPECT_EQ(legacy_check.status, 0) << legacy_check.output;
  EXPECT_NE(legacy_check.output.find("Trusted comment: release 3.4.2"), std::string::npos) << legacy_check.output;
  EXPECT_NE(run({"minisign", "-V", "-H", "-p", pub, "-m", m_data.string(), "-x", legacy}).status, 0)
      << "-H refuses the legacy form: our --legacy really writes it";
  // An empty text from verify_file means the signature was accepted.
  EXPECT_EQ(verify_file(m_data, m_data.string() + ".minisig", setting), "");
  EXPECT_EQ(verify_file(m_data, legacy, setting), "");

  // This must come last, since the signatures above match only the data as it was when signed.
  change_data();
  EXPECT_NE(run({"minisign", "-V", "-p", pub, "-m", m_data.string()}).status, 0);
  EXPECT_NE(run({"minisign", "-V", "-p", pub, "-m", m_data.string(), "-x", legacy}).status, 0);
}

// Crosses the two tools: each signs with a secret key file the other one made, and minisign checks
// each result against the public key of the pair that signed.
TEST_F(InteropTest, SecretKeyFilesWorkInBothTools) {
  const auto ours = (m_tmp / "ours").string();
  const auto by_minisign = (m_tmp / "by-minisign").string(), by_us = (m_tmp / "by-us").string();
  const auto theirs = (m_tmp / "theirs").string();
  ASSERT_EQ(run({test::kReleaseTool, "keygen", ours}).status, 0);
  // `-W` creates the key without a password, so neither tool has to ask for one when signing.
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
  // Equal bytes cover the comment line too, so the key number written there must have minisign's
  // exact form.
  EXPECT_EQ(test::read_file(ours + ".recreated"), test::read_file(ours + ".pub"));
}

TEST_F(InteropTest, SecretKeyIsNeverPrinted) {
  const auto key = (m_tmp / "k").string();
  const auto keygen = run({test::kReleaseTool, "keygen", key});
  // Characters 84 to 124 of the key line encode secret key bytes 63 to 93.
  const auto key_text = test::read_file(key + ".key");
  // Skips the comment line and its newline, then takes 40 characters at offset 84. Base64 turns 3
  // bytes into 4 characters, so the offset is 63 bytes in and the piece covers 30 bytes.
  const auto secret_part = key_text.substr(key_text.find('\n') + 1 + 84, 40);
  const auto sign = run({test::kReleaseTool, "sign", key + ".key", m_data.string()});
  const auto refused = run({test::kReleaseTool, "keygen", key});  // exists: refused, key file left alone
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output,
            "quillore-release: " + key + ".key exists; keygen writes no key pair over another (--force does)\n");
  // Success and refusal outputs are both searched, since an error message could leak the key as
  // well.
  for (const auto* output : {&keygen.output, &sign.output, &refused.output})
    EXPECT_EQ(output->find(secret_part), std::string::npos) << *output;
}

}  // namespace
}  // namespace ql::release
