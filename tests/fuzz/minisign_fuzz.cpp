// libFuzzer target: minisign key and signature parsing and verification. The first byte picks a
// mode; the rest is, in turn:
//   0  a trusted comment, a line feed and data, signed here: the signature must verify and must
//      stop verifying once one data byte changes;
//   1  a signature file's text, Base64-encoded here and checked against the fuzzer's key;
//   2  a public key file's text, Base64-encoded here and then used against a real signature;
//   3  raw setting text for both parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tools/release/keys.hpp"
#include "tools/release/sign.hpp"
#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace ql::updater;

struct Keys {
  ql::release::PublicKey public_key;
  ql::release::SecretKey secret_key;
  std::string setting;
};

const Keys& keys() {
  static const Keys* made = [] {
    auto* k = new Keys;
    if (!ql::release::generate_key_pair(k->public_key, k->secret_key)) __builtin_trap();
    k->setting = base64_encode(ql::release::public_key_file_text(k->public_key));
    return k;
  }();
  return *made;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

bool is_rule_error(const std::string& text) { return text.starts_with(kVerifyErrorPrefix); }

void sign_and_verify(std::string_view input) {
  const auto newline = input.find('\n');
  if (newline == std::string_view::npos) return;
  const std::string comment(input.substr(0, newline));
  std::string data(input.substr(newline + 1));
  const auto form = comment.size() % 2 ? ql::release::SignatureForm::legacy : ql::release::SignatureForm::prehashed;
  auto file = ql::release::signature_file_text(bytes_of(data), keys().secret_key, {.form = form, .trusted_comment = comment});
  if (!file) {
    // Only a line break inside the comment is refused.
    if (comment.find('\r') == std::string::npos) __builtin_trap();
    return;
  }
  // The reader takes key and signature files as UTF-8 text only.
  if (!is_utf8(comment)) return;
  const std::string signature = base64_encode(*file);
  if (!verify_signature(bytes_of(data), signature, keys().setting)) __builtin_trap();
  if (data.empty()) return;
  data[data.size() / 2] ^= 0x01;
  auto altered = verify_signature(bytes_of(data), signature, keys().setting);
  if (altered || altered.error() != std::string(kVerifyErrorPrefix) + kVerificationFailed) __builtin_trap();
}

void foreign_signature(std::string_view file_text) {
  static const std::string data = "update archive bytes";
  auto checked = verify_signature(bytes_of(data), base64_encode(file_text), keys().setting);
  // Nobody but the fuzzer's own key can sign, and only mode 0 uses it.
  if (checked) __builtin_trap();
  if (is_utf8(file_text) && !is_rule_error(checked.error())) __builtin_trap();
}

void foreign_key(std::string_view file_text) {
  static const std::string data = "update archive bytes";
  static const std::string signature = [] {
    auto file = ql::release::signature_file_text(bytes_of(data), keys().secret_key, {.trusted_comment = "fixed"});
    if (!file) __builtin_trap();
    return base64_encode(*file);
  }();
  auto key = parse_public_key_setting(base64_encode(file_text));
  if (!key) {
    if (is_utf8(file_text) && !is_rule_error(key.error())) __builtin_trap();
    return;
  }
  auto checked = verify_signature(bytes_of(data), signature, base64_encode(file_text));
  const bool same_key = key->key == keys().public_key.key && key->key_id == keys().public_key.key_id;
  if (same_key != checked.has_value()) __builtin_trap();
}

void raw_settings(std::string_view text) {
  auto key = parse_public_key_setting(text);
  auto signature = parse_signature_text(text);
  if ((!key && key.error().empty()) || (!signature && signature.error().empty())) __builtin_trap();
  if (key && signature) (void)verify(*key, *signature, bytes_of(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: sign_and_verify(rest); break;
    case 1: foreign_signature(rest); break;
    case 2: foreign_key(rest); break;
    default: raw_settings(rest); break;
  }
  return 0;
}
