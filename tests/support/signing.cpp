/*
 * Wraps the release tool's key and signature functions for tests, turning their failures into
 * exceptions so that callers need no checks. A key from make_key goes into sign, and its setting
 * goes to the verifier.
 */
#include "signing.hpp"

#include <stdexcept>

#include "updater/base64.hpp"

namespace ql::test {

std::unique_ptr<TestKey> make_key() {
  auto key = std::make_unique<TestKey>();
  if (!release::generate_key_pair(key->public_key, key->secret_key)) throw std::runtime_error("no key pair");
  key->setting = updater::base64_encode(release::public_key_file_text(key->public_key));
  return key;
}

std::string sign(std::span<const unsigned char> data, const TestKey& key, release::SignatureForm form,
                 const std::string& trusted_comment) {
  auto text = release::signature_file_text(data, key.secret_key, {.form = form, .trusted_comment = trusted_comment});
  if (!text) throw std::runtime_error(text.error());
  return updater::base64_encode(*text);
}

std::span<const unsigned char> as_bytes(const std::string& text) {
  // The span borrows the string's storage, so a temporary string lasts only until the end of the
  // full expression that uses it.
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

std::vector<unsigned char> to_vector(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace ql::test
