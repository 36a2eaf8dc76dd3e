/*
 * Builds the text of a minisign signature file and turns an existing one into the Base64 setting
 * an announcement carries. signature_file_text signs twice with one key: first the data or its
 * digest, then that signature joined with the trusted comment. signature_setting goes the other
 * way, reading a file and accepting it only if the updater's own parser does.
 */
#include "tools/release/sign.hpp"

#include <sodium.h>

#include <ctime>
#include <vector>

#include "support/text.hpp"
#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace ql::release {

namespace {

// Both comments sit on lines of their own, so a line break in one would shift the lines a reader
// expects after it.
bool is_one_line(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// Four short lines and a trusted comment; far more is some other file.
constexpr std::size_t kLargestSignatureFile = 4096;

}  // namespace

std::string default_trusted_comment(const std::string& file_name, SignatureForm form) {
  auto comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + file_name;
  if (form == SignatureForm::prehashed) comment += "\thashed";
  return comment;
}

Result<std::string> signature_file_text(std::span<const unsigned char> data, const SecretKey& key,
                                        const SignOptions& options) {
  if (!is_one_line(options.untrusted_comment) || !is_one_line(options.trusted_comment))
    return fail("a comment must be one line");
  // A repeated call returns 1, which is no failure; only a negative result is.
  if (sodium_init() < 0) return fail("libsodium could not be initialised");
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  std::span<const unsigned char> signed_bytes = data;
  if (options.form == SignatureForm::prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  // The layout is two algorithm letters, the key id from offset 2, and the 64-byte Ed25519
  // signature from offset 10: 74 bytes in all.
  std::array<unsigned char, 74> line{'E',
                                     static_cast<unsigned char>(options.form == SignatureForm::prehashed ? 'D' : 'd')};
  std::copy(key.key_id.begin(), key.key_id.end(), line.begin() + 2);
  crypto_sign_detached(line.data() + 10, nullptr, signed_bytes.data(), signed_bytes.size(), key.key.data());

  // Signing the first signature together with the trusted comment ties the two, so neither can be
  // swapped without the key.
  std::vector<unsigned char> global_message(line.begin() + 10, line.end());
  global_message.insert(global_message.end(), options.trusted_comment.begin(), options.trusted_comment.end());
  std::array<unsigned char, 64> global;
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), key.key.data());

  return "untrusted comment: " + options.untrusted_comment + "\n" +
         updater::base64_encode(std::span<const unsigned char>(line)) + "\n" +
         "trusted comment: " + options.trusted_comment + "\n" +
         updater::base64_encode(std::span<const unsigned char>(global)) + "\n";
}

Result<std::string> signature_setting(const std::filesystem::path& path) {
  const auto refused = [&path](const std::string& why) {
    return fail(path.string() + " is not a minisign signature file (" + why + ")");
  };
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A failed size query is not reported here; the path goes on to read_whole_file.
  if (!error && size > kLargestSignatureFile)
    return refused(std::to_string(size) + " bytes; a signature has four short lines");
  auto text = TRY(read_whole_file(path));
  if (!support::is_utf8(text)) return refused("it is not text");
  // The whole file text is encoded, so its two Base64 lines end up encoded twice.
  auto setting = updater::base64_encode(text);
  if (auto parsed = updater::parse_signature_text(setting); !parsed) return refused(parsed.error());
  return setting;
}

}  // namespace ql::release
