/*
 * Checks signature verification, and the Base64 decoding it rests on, against exact error texts.
 * The verification table starts each case from a newly signed set of data, signature and key that
 * verifies, lets the case alter it and compares the outcome. The helpers alter a file text by
 * decoding its outer Base64, changing a line or the bytes inside a line, and encoding it again, so
 * the outer layers stay valid and the failure arises in the layer the case is about. Two key
 * pairs, made once for the suite, serve all of its cases and are only read.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/signing.hpp"
#include "updater/base64.hpp"

namespace ql::updater {
namespace {

using ReleaseForm = release::SignatureForm;
using test::as_bytes;

const std::string kVerify = "Verify signature error: ";

// For input known to be good: it takes the value without looking at an error.
std::string decode(const std::string& text) { return base64_decode(text).value(); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Empty lines in the middle are kept, so line numbers stay true: "a\n\nb" gives "a", "" and "b".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // Text after the last line feed counts as a line, but a final line feed does not add an empty
  // one.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Puts `end` after the last line as well, so a text that lacked a final line end gains one.
// Passing "\r\n" turns a whole file into CRLF.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// Decodes a Base64 file text, lets `change` edit its lines, encodes it again.
std::string edit_file(const std::string& setting, const std::function<void(std::vector<std::string>&)>& change) {
  auto lines = lines_of(decode(setting));
  change(lines);
  return base64_encode(joined(lines));
}

// Edits the bytes that line `index` of a Base64 file text encodes.
std::string edit_line_bytes(const std::string& setting, std::size_t index,
                            const std::function<void(std::string&)>& change) {
  return edit_file(setting, [&](std::vector<std::string>& lines) {
    // Two layers of Base64 are in play: the setting encodes the file, and this line of the file
    // encodes the bytes. `at` throws if the line is missing instead of reading past the end.
    auto bytes = decode(lines.at(index));
    change(bytes);
    // Encoding again keeps the line valid Base64: a signature line cut from 74 to 73 bytes is
    // refused for its length, not for its characters.
    lines[index] = base64_encode(bytes);
  });
}

// Signature and key hold the Base64 of whole files. A case gets its own copy and may change it
// freely.
struct Inputs {
  std::string data, signature, key;
};

class VerifyTest : public testing::Test {
 protected:
  // Key pairs are made once, not per test; `release` hands them to plain pointers, which the
  // teardown deletes.
  static void SetUpTestSuite() {
    s_key = test::make_key().release();
    s_other = test::make_key().release();
  }
  static void TearDownTestSuite() {
    delete s_key;
    delete s_other;
  }
  static Inputs baseline() {
    const std::string data = "an update archive\x00\x01\x02 with binary bytes";
    return {data, test::sign(as_bytes(data), *s_key), s_key->setting};
  }
  static test::TestKey* s_key;
  static test::TestKey* s_other;
};

ql::test::TestKey* VerifyTest::s_key = nullptr;
ql::test::TestKey* VerifyTest::s_other = nullptr;

TEST_F(VerifyTest, Table) {
  // Valid Base64 on the outside, so decoding succeeds and only the check for UTF-8 text can refuse
  // it.
  const std::string not_utf8 = base64_encode(std::string("\xff\xfe untrusted comment\n"));
  struct Case {
    const char* name;
    std::function<void(Inputs&)> change;
    std::string expected;  // empty: accepted
  };
  const Case cases[] = {
      {"prehashed", [](Inputs&) {}, ""},
      {"legacy", [](Inputs& in) { in.signature = test::sign(as_bytes(in.data), *s_key, ReleaseForm::legacy); }, ""},
      {"key line marked ED", [](Inputs& in) { in.key = edit_line_bytes(in.key, 1, [](auto& b) { b[1] = 'D'; }); }, ""},
      {"CRLF line ends",
       [](Inputs& in) { in.signature = base64_encode(joined(lines_of(decode(in.signature)), "\r\n")); }, ""},
      {"other key", [](Inputs& in) { in.key = s_other->setting; }, kVerify + kWrongKey},
      {"other key under this key's id",
       [](Inputs& in) {
         // A key line holds 2 bytes of algorithm, 8 of key id, then the key. Copying this key's id
         // into the other key gets it past the comparison of ids, so the signature check itself
         // has to refuse it; without the copy the result would be the wrong-key error of the case
         // above.
         const auto id = decode(lines_of(decode(in.key))[1]).substr(2, 8);
         in.key = edit_line_bytes(s_other->setting, 1, [&](auto& b) { b.replace(2, 8, id); });
       },
       kVerify + kVerificationFailed},
      {"changed archive byte, prehashed", [](Inputs& in) { in.data[3] ^= 1; }, kVerify + kVerificationFailed},
      {"changed archive byte, legacy",
       [](Inputs& in) {
         // Signed before the data changes; signing afterwards would produce a signature that
         // matches.
         in.signature = test::sign(as_bytes(in.data), *s_key, ReleaseForm::legacy);
         in.data.back() ^= 0x80;
       },
       kVerify + kVerificationFailed},
      {"changed trusted comment",
       [](Inputs& in) { in.signature = edit_file(in.signature, [](auto& l) { l[2] += "x"; }); },
       kVerify + kVerificationFailed},
      {"changed global signature",
       [](Inputs& in) { in.signature = edit_line_bytes(in.signature, 3, [](auto& b) { b[10] ^= 1; }); },
       kVerify + kVerificationFailed},
      {"signature not Base64", [](Inputs& in) { in.signature = "RWQ!" + in.signature.substr(4); },
       "Signature decoding error: Invalid Base64 character '!' at offset 3"},
      {"signature with a line break",
       [](Inputs& in) {
         // One character goes in and one comes off, so the length stays a multiple of 4. Otherwise
         // the length check would answer before the line break is noticed.
         in.signature.insert(8, "\n");
         in.signature.pop_back();
       },
       "Signature decoding error: Invalid Base64 character byte 0x0A at offset 8"},
      {"signature cut short", [](Inputs& in) { in.signature.pop_back(); },
       "Signature decoding error: Invalid Base64 length " + std::to_string(baseline().signature.size() - 1) +
           ": not a multiple of 4"},
      {"key not Base64", [](Inputs& in) { in.key = "A=AA" + in.key.substr(4); },
       "Signature decoding error: Invalid Base64 padding at offset 1"},
      {"key checked before signature",
       [](Inputs& in) {
         // Both texts are broken in different ways, and the key's error is expected, which pins
         // the order of decoding.
         in.key = "A=AA";
         in.signature = "!!!!";
       },
       "Signature decoding error: Invalid Base64 padding at offset 1"},
      {"signature line of 73 bytes",
       [](Inputs& in) { in.signature = edit_line_bytes(in.signature, 1, [](auto& b) { b.pop_back(); }); },
       kVerify + kInvalidEncoding},
      {"global signature of 65 bytes",
       [](Inputs& in) { in.signature = edit_line_bytes(in.signature, 3, [](auto& b) { b += 'x'; }); },
       kVerify + kInvalidEncoding},
      {"signature line not Base64",
       [](Inputs& in) { in.signature = edit_file(in.signature, [](auto& l) { l[1][5] = '*'; }); },
       kVerify + kInvalidEncoding},
      {"key line of 41 bytes", [](Inputs& in) { in.key = edit_line_bytes(in.key, 1, [](auto& b) { b.pop_back(); }); },
       kVerify + kInvalidEncoding},
      {"key without key line", [](Inputs& in) { in.key = base64_encode(std::string("untrusted comment: k")); },
       kVerify + kInvalidEncoding},
      {"signature algorithm Ex",
       [](Inputs& in) { in.signature = edit_line_bytes(in.signature, 1, [](auto& b) { b[1] = 'x'; }); },
       kVerify + kUnsupportedAlgorithm},
      {"key algorithm Xd", [](Inputs& in) { in.key = edit_line_bytes(in.key, 1, [](auto& b) { b[0] = 'X'; }); },
       kVerify + kUnsupportedAlgorithm},
      {"no trusted comment label",
       [](Inputs& in) { in.signature = edit_file(in.signature, [](auto& l) { l[2] = "comment: " + l[2]; }); },
       kVerify + kInvalidEncoding},
      {"trusted comment line missing",
       [](Inputs& in) { in.signature = edit_file(in.signature, [](auto& l) { l.erase(l.begin() + 2); }); },
       kVerify + kInvalidEncoding},
      {"signature not UTF-8", [&](Inputs& in) { in.signature = not_utf8; },
       "The update signature `" + not_utf8 +
           "` is not the Base64 of a minisign signature file (the decoded bytes are not UTF-8 text); it must hold "
           "the Base64 of the whole .minisig file that `quillore-release sign` wrote"},
      {"key not UTF-8", [&](Inputs& in) { in.key = not_utf8; },
       "The update public key `" + not_utf8 +
           "` is not the Base64 of a minisign public key file (the decoded bytes are not UTF-8 text); it must hold "
           "the Base64 of the whole .pub file that `quillore-release keygen` wrote"},
  };
  for (const auto& c : cases) {
    // Signs anew for each case. The `signature cut short` case takes its expected length from
    // another call, so signatures of the same data must come out equally long.
    auto in = baseline();
    c.change(in);
    const auto result = verify_signature(as_bytes(in.data), in.signature, in.key);
    EXPECT_EQ(result ? "" : result.error(), c.expected) << c.name;
  }
}

TEST_F(VerifyTest, ParsedSignatureKeepsFormAndTrustedComment) {
  const std::string data = "x";
  auto legacy = parse_signature_text(test::sign(as_bytes(data), *s_key, ReleaseForm::legacy, "release 3.4.2"));
  auto prehashed = parse_signature_text(test::sign(as_bytes(data), *s_key, ReleaseForm::prehashed, ""));
  auto key = parse_public_key_setting(s_key->setting);
  // The results are dereferenced below, so the test has to stop here if one failed to parse.
  ASSERT_TRUE(legacy && prehashed && key);
  EXPECT_EQ(legacy->form, SignatureForm::legacy);
  EXPECT_EQ(legacy->trusted_comment, "release 3.4.2");
  EXPECT_EQ(prehashed->form, SignatureForm::prehashed);
  EXPECT_EQ(prehashed->trusted_comment, "");
  // This id is how a signature is matched to its key before any cryptography is done.
  EXPECT_EQ(key->key_id, legacy->key_id);
}

TEST(Base64Test, DecodeTable) {
  // Unused low bits must be zero, so each byte string has one accepted encoding. In "Zg==" the g
  // is 32, binary 100000, whose low four bits are clear; the h of "Zh==" is 33, 100001, and is
  // refused. With one padding sign the low two bits count: 8 is 60, 111100, and 9 is 61, 111101.
  struct {
    std::string text, decoded, error;
  } cases[] = {
      {"", "", ""},
      {"Zg==", "f", ""},
      {"Zm8=", "fo", ""},
      {"Zm9v", "foo", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"Zg=", "", "Invalid Base64 length 3: not a multiple of 4"},
      {"Zh==", "", "Invalid Base64 trailing bits at offset 1"},
      {"Zm9=", "", "Invalid Base64 trailing bits at offset 2"},
      {"Z===", "", "Invalid Base64 padding at offset 1"},
      {"Zg==Zg==", "", "Invalid Base64 padding at offset 2"},
      {"Zm-v", "", "Invalid Base64 character '-' at offset 2"},
      {"Zm v", "", "Invalid Base64 character byte 0x20 at offset 2"},
      // libsodium alone would read any byte above 0x7F as "/".
      {"Zm9\x80", "", "Invalid Base64 character byte 0x80 at offset 3"},
      {"\xff\xff\xff\xff", "", "Invalid Base64 character byte 0xFF at offset 0"},
  };
  for (const auto& c : cases) {
    const auto result = base64_decode(c.text);
    // A failed decoding counts as empty text here, so rows with an error leave `decoded` empty.
    EXPECT_EQ(result ? *result : "", c.decoded) << c.text;
    EXPECT_EQ(result ? "" : result.error(), c.error) << c.text;
  }
}

TEST(Base64Test, EncodeRoundTripsEveryLength) {
  std::string bytes;
  // Covers lengths 0 to 69, and so each remainder modulo 3 many times; the byte is added after the
  // checks, so the first round tests empty input.
  for (int i = 0; i < 70; ++i) {
    const auto text = base64_encode(bytes);
    // Rounds up to whole groups of three: 1 to 3 bytes give 4 characters, 4 bytes give (4 + 2) / 3
    // * 4 = 8.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text).value(), bytes);
    // The cast keeps the low eight bits: 200, 237, then 274 becomes 18. As 37 is odd, no value
    // repeats within the 70 rounds, and bytes above 0x7F are among them.
    bytes += static_cast<char>(i * 37 + 200);
  }
}

}  // namespace
}  // namespace ql::updater
