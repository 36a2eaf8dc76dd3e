// Our verifier against Debian's minisign.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/interop_fixture.hpp"
#include "updater/minisign.hpp"

namespace ql::updater {
namespace {

using namespace test;

namespace fs = std::filesystem;

// Both forms must give this one text for changed data.
const std::string kChanged = "Verify signature error: The signature verification failed";

TEST_F(InteropTest, MinisignSignaturesVerifyInBothForms) {
  const auto key = (m_tmp / "mini").string();
  const auto prehashed = m_tmp / "ed.minisig", legacy = m_tmp / "legacy.minisig";
  // -W creates the key without a password, so neither this command nor the signing below stops to
  // ask for one.
  ASSERT_EQ(run({"minisign", "-G", "-W", "-p", key + ".pub", "-s", key + ".key"}).status, 0);
  ASSERT_EQ(run({"minisign", "-S", "-s", key + ".key", "-m", m_data.string(), "-x", prehashed.string()}).status, 0);
  // -l asks for the legacy form, which signs the data itself instead of its hash.
  ASSERT_EQ(run({"minisign", "-S", "-l", "-s", key + ".key", "-m", m_data.string(), "-x", legacy.string()}).status, 0);
  EXPECT_EQ(parse_signature_text(base64_encode(read_file(prehashed)))->form, SignatureForm::prehashed);
  EXPECT_EQ(parse_signature_text(base64_encode(read_file(legacy)))->form, SignatureForm::legacy);
  const auto setting = setting_of(key + ".pub");
  // The setting encodes the whole .pub file: 152 characters are 38 groups of four, so 112 to 114
  // bytes. The key line alone would be 56 characters.
  EXPECT_EQ(setting.size(), 152u);
  EXPECT_EQ(verify_file(m_data, prehashed, setting), "");
  EXPECT_EQ(verify_file(m_data, legacy, setting), "");
  // The signatures stay as they are; only the signed file differs now.
  change_data();
  EXPECT_EQ(verify_file(m_data, prehashed, setting), kChanged);
  EXPECT_EQ(verify_file(m_data, legacy, setting), kChanged);
}

TEST_F(InteropTest, BuildKeySettingVerifiesMinisignSignatures) {
  const auto signature = m_tmp / "build.minisig";
  ASSERT_EQ(run({"minisign", "-S", "-s", (test_keys_dir() / "update.key").string(), "-m", m_data.string(), "-x",
                 signature.string()})
                .status,
            0);
  // Ties the compiled-in setting to the key that signed above.
  EXPECT_EQ(std::string(QUILLORE_UPDATE_PUBKEY_TEXT), setting_of(test_keys_dir() / "update.pub"));
  EXPECT_EQ(verify_file(m_data, signature, QUILLORE_UPDATE_PUBKEY_TEXT), "");
}

}  // namespace
}  // namespace ql::updater
