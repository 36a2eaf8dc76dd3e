/*
 * Checks an update archive against a minisign signature. verify_signature parses the key setting,
 * then the signature text, and hands both results to verify; the first step that fails ends the
 * run, and its text is what the caller gets. The two parsers work alike: the outer Base64 yields
 * the file's text, the text is split into lines, and a Base64 line of fixed size is cut at fixed
 * offsets into algorithm, key id and key or signature.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/text.hpp"
#include "updater/base64.hpp"

namespace ql::updater {

namespace {

constexpr std::string_view kTrustedLabel = "trusted comment: ";

std::unexpected<std::string> rule_error(const char* message) { return fail(std::string(kVerifyErrorPrefix) + message); }

enum class Subject { public_key, signature };

// The decoded file text; a setting that is not Base64 of UTF-8 text gets a message that says
// what the setting must hold instead.
Result<std::string> decode_file_text(std::string_view text, Subject subject) {
  auto decoded = TRY(prefixed("Signature decoding error: ", base64_decode(text)));
  if (support::is_utf8(decoded)) return decoded;
  if (subject == Subject::public_key)
    return fail("The update public key `" + std::string(text) +
                "` is not the Base64 of a minisign public key file (the decoded bytes are not UTF-8 text); "
                "it must hold the Base64 of the whole .pub file that `quillore-release keygen` wrote");
  return fail("The update signature `" + std::string(text) +
              "` is not the Base64 of a minisign signature file (the decoded bytes are not UTF-8 text); "
              "it must hold the Base64 of the whole .minisig file that `quillore-release sign` wrote");
}

// The views point into the caller's text, which must outlive them. A final line break yields one
// more, empty line: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// The bytes of a Base64 line inside a key or signature file when they number exactly `size`.
bool decode_exact(std::string_view line, std::size_t size, std::string& out) {
  // The exact size is what lets the parsers cut at fixed offsets without further length checks. On
  // failure `out` keeps its old value.
  auto decoded = base64_decode(line);
  if (!decoded || decoded->size() != size) return false;
  out = std::move(*decoded);
  return true;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& target, std::string_view source) {
  // Copies N bytes whatever the length of `source`, so the caller must pass at least N.
  std::memcpy(target.data(), source.data(), N);
}

bool is_supported(std::string_view algorithm) {
  return algorithm[0] == 'E' && (algorithm[1] == 'd' || algorithm[1] == 'D');
}

}  // namespace

Result<MinisignPublicKey> parse_public_key_setting(std::string_view setting) {
  auto text = TRY(decode_file_text(setting, Subject::public_key));
  const auto lines = split_lines(text);
  std::string bytes;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The first line is skipped unread, and
  // lines after the second are ignored.
  if (lines.size() < 2 || !decode_exact(lines[1], 42, bytes)) return rule_error(kInvalidEncoding);
  if (!is_supported(std::string_view(bytes).substr(0, 2))) return rule_error(kUnsupportedAlgorithm);
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(bytes).substr(2, 8));
  copy_into(key.key, std::string_view(bytes).substr(10, 32));
  return key;
}

Result<MinisignSignature> parse_signature_text(std::string_view signature_text) {
  auto text = TRY(decode_file_text(signature_text, Subject::signature));
  const auto lines = split_lines(text);
  std::string bytes, global;
  // The line count is tested first, as the later conditions index up to lines[3]. 74 bytes are 2
  // of algorithm, 8 of key id and 64 of signature.
  if (lines.size() < 4 || !decode_exact(lines[1], 74, bytes) || !decode_exact(lines[3], 64, global) ||
      !lines[2].starts_with(kTrustedLabel))
    return rule_error(kInvalidEncoding);
  const std::string_view view(bytes);
  if (!is_supported(view.substr(0, 2))) return rule_error(kUnsupportedAlgorithm);
  MinisignSignature signature;
  // is_supported has let only 'd' or 'D' through, so whatever is not 'D' here is the legacy form.
  signature.form = view[1] == 'D' ? SignatureForm::prehashed : SignatureForm::legacy;
  copy_into(signature.key_id, view.substr(2, 8));
  copy_into(signature.signature, view.substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrustedLabel.size()));
  copy_into(signature.global_signature, global);
  return signature;
}

Status verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const unsigned char> data) {
  // The id is only a label that gives a clearer message for a mismatched key; equal ids prove
  // nothing, and the two signature checks below decide.
  if (key.key_id != signature.key_id) return rule_error(kWrongKey);
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return rule_error(kVerificationFailed);
  // Declared outside the branch because signed_bytes may point into it until the check below has
  // run.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
  std::span<const unsigned char> signed_bytes = data;
  if (signature.form == SignatureForm::prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return rule_error(kVerificationFailed);
  // The second signature covers the 64 signature bytes followed by the comment without its label,
  // so a 10-byte comment makes a 74-byte message. A changed comment passes the first check and
  // fails here.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return rule_error(kVerificationFailed);
  return {};
}

Status verify_signature(std::span<const unsigned char> data, std::string_view signature_text,
                        std::string_view public_key_setting) {
  auto key = TRY(parse_public_key_setting(public_key_setting));
  auto signature = TRY(parse_signature_text(signature_text));
  return verify(key, signature, data);
}

}  // namespace ql::updater
