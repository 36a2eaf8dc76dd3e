#include "updater/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace ql::updater {

namespace {

// The standard alphabet ("+" and "/") with the "=" padding required.
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

bool in_alphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string describe(unsigned char c) {
  if (c >= 0x21 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", c);
  return text;
}

std::string at(std::size_t offset) { return " at offset " + std::to_string(offset); }

// Why libsodium refused `text`, in the order the faults are named: a length that is not a
// multiple of 4; else the first "=" before the padding or character outside the alphabet; else
// bits left over after the last whole byte that are not zero (two texts would decode alike).
std::string fault_in(std::string_view text) {
  if (text.size() % 4 != 0) return "Invalid Base64 length " + std::to_string(text.size()) + ": not a multiple of 4";
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::size_t data_end = text.size() - padding;
  for (std::size_t i = 0; i < data_end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '=') return "Invalid Base64 padding" + at(i);
    if (!in_alphabet(c)) return "Invalid Base64 character " + describe(c) + at(i);
  }
  return "Invalid Base64 trailing bits" + at(data_end - 1);
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  // libsodium 1.0.18 reads every byte above 0x7F as "/" (its character test assumes ASCII), so
  // such a text never reaches it.
  const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  if (!ascii || sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                                  text.size(), nullptr, &length, nullptr, kVariant) != 0)
    return fail(fault_in(text));
  bytes.resize(length);
  return bytes;
}

std::string base64_encode(std::span<const unsigned char> bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
  text.pop_back();  // the terminating NUL libsodium writes
  return text;
}

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace ql::updater
