#pragma once
// Minisign key files: an Ed25519 key pair with its 8-byte key identifier. The secret key file is
// the unencrypted form that `minisign -S` reads.
#include <array>
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace ql::release {

using KeyId = std::array<unsigned char, 8>;

// The secret half; wiped when it goes away. Never printed.
struct SecretKey {
  KeyId key_id{};
  std::array<unsigned char, 64> key{};  // libsodium's form: seed followed by the public key
  SecretKey() = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey();
};

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, 32> key{};
};

// A fresh key pair with a random key identifier; false when the random source fails.
bool generate_key_pair(PublicKey& public_key, SecretKey& secret_key);

// The text of a public key file: its comment line and its Base64 key line.
std::string public_key_file_text(const PublicKey& key);

// The text of an unencrypted secret key file.
std::string secret_key_file_text(const SecretKey& key);

// Reads an unencrypted secret key file; on failure a message (never the key's contents).
Status read_secret_key(const std::filesystem::path& path, SecretKey& key);

// The key identifier as minisign prints it: upper-case hex of the little-endian number, no leading zeros.
std::string key_id_hex(const KeyId& id);

// The bytes of the file at `path`; fails with the path and the system's reason.
Result<std::string> read_whole_file(const std::filesystem::path& path);

enum class Overwrite { no, yes };
enum class Readers { owner, everyone };

// Writes `text` to `path` (mode 0600 for Readers::owner, 0644 otherwise); fails when the file exists
// unless `overwrite` is yes.
Status write_new_file(const std::filesystem::path& path, const std::string& text, Readers readers, Overwrite overwrite);

}  // namespace ql::release
