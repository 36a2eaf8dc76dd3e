// libFuzzer target: the Base64 decoder and the minisign key and signature readers and verifier.
// Input: one mode byte, a 2-byte key length, a 2-byte signature length, the key, the signature,
// then the signed data. With mode bit 0 set the key and signature are Base64-encoded first, so
// the line readers behind the decoder get arbitrary file texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "updater/base64.hpp"
#include "updater/minisign.hpp"

namespace {

std::size_t take_length(const std::uint8_t*& data, std::size_t& size) {
  if (size < 2) return 0;
  const std::size_t length = data[0] | (data[1] << 8);
  data += 2;
  size -= 2;
  return length;
}

std::string take_text(const std::uint8_t*& data, std::size_t& size, std::size_t length) {
  if (length > size) length = size;
  std::string text(reinterpret_cast<const char*>(data), length);
  data += length;
  size -= length;
  return text;
}

// The decoder accepts only canonical text, so a decoded text must encode back to itself.
void check_base64_round_trip(std::string_view text) {
  auto decoded = ql::updater::base64_decode(text);
  if (decoded && ql::updater::base64_encode(*decoded) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_base64_round_trip(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size < 1) return 0;
  const bool encode = data[0] & 1;
  ++data;
  --size;
  const auto key_length = take_length(data, size);
  const auto signature_length = take_length(data, size);
  auto key = take_text(data, size, key_length);
  auto signature = take_text(data, size, signature_length);
  if (encode) {
    key = ql::updater::base64_encode(key);
    signature = ql::updater::base64_encode(signature);
  }
  (void)ql::updater::parse_public_key_setting(key);
  (void)ql::updater::parse_signature_text(signature);
  const auto result = ql::updater::verify_signature({data, size}, signature, key);
  // Every failure is one of the texts the page can be shown, never an empty one.
  if (!result && result.error().empty()) std::abort();
  return 0;
}
