#pragma once
// Minisign signatures: the key and signature files as the update settings and announcements carry
// them (Base64 of the whole file text), and their verification.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ql::updater {

inline constexpr char kVerifyErrorPrefix[] = "Verify signature error: ";

// The four rule messages; each reaches the page behind kVerifyErrorPrefix.
inline constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";
inline constexpr char kUnsupportedAlgorithm[] = "This signature algorithm is not supported by this implementation";
inline constexpr char kWrongKey[] = "The signature was created with a different key than the one provided";
inline constexpr char kVerificationFailed[] = "The signature verification failed";

using KeyId = std::array<unsigned char, 8>;

struct MinisignPublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

enum class SignatureForm {
  legacy,     // "Ed": the signature covers the bytes themselves
  prehashed,  // "ED": it covers their BLAKE2b-512 digest
};

struct MinisignSignature {
  SignatureForm form = SignatureForm::prehashed;
  KeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " label
  std::array<unsigned char, 64> global_signature{};
};

// The key of a public-key setting (Base64 of a key file); on failure the exact text for the page.
Result<MinisignPublicKey> parse_public_key_setting(std::string_view setting);

// The signature of an announcement's signature text (Base64 of a .minisig file); on failure the
// exact text for the page.
Result<MinisignSignature> parse_signature_text(std::string_view text);

// Success when `signature` by `key` covers `data` and its trusted comment; else the exact text.
Status verify(const MinisignPublicKey& key, const MinisignSignature& signature, std::span<const unsigned char> data);

// Parses both texts and verifies `data`: the whole check an update archive goes through.
Status verify_signature(std::span<const unsigned char> data, std::string_view signature_text,
                        std::string_view public_key_setting);

}  // namespace ql::updater
