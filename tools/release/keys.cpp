/*
 * Makes Ed25519 key pairs, turns them into two-line minisign texts and reads the secret one back,
 * with the plain file reading and writing this needs. The secret key's writer and reader share one
 * fixed 158-byte layout, so a changed offset has to suit both. A pair comes from
 * generate_key_pair, becomes text in memory and reaches the disk through write_new_file.
 * read_secret_key goes the other way and checks size, markers and checksum before it reports
 * success.
 */
#include "tools/release/keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/handles.hpp"
#include "support/os_error.hpp"
#include "updater/base64.hpp"

namespace ql::release {

namespace {

// Layout of the decoded secret key line: algorithm, key derivation, checksum algorithm, salt,
// two 8-byte derivation limits, key identifier, secret key, checksum.
constexpr std::size_t kKdfOffset = 2, kChkAlgOffset = 4, kKeyIdOffset = 54, kKeyOffset = 62, kChkOffset = 126;
// The fields add up: 2 + 2 + 2 + 32 + 8 + 8 puts the key identifier at 54, its 8 bytes put the key
// at 62, the key's 64 bytes put the checksum at 126, and its 32 bytes end at 158.
constexpr std::size_t kSecretKeyBytes = 158;

// BLAKE2b-256 of algorithm, key identifier and secret key: what the checksum field holds.
std::array<unsigned char, 32> checksum(const SecretKey& key) {
  std::array<unsigned char, 32> out;
  // Feeding the parts one by one hashes 2 + 8 + 64 = 74 bytes without joining them in another
  // buffer. The state has taken in the secret key, so it is wiped after the final call.
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, key.key_id.data(), key.key_id.size());
  crypto_generichash_update(&state, key.key.data(), key.key.size());
  crypto_generichash_final(&state, out.data(), out.size());
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string() + ": " + support::last_os_error_text());
  std::ostringstream text;
  // An empty file sets the fail bit on `text`, but str() still gives an empty string, so it counts
  // as read.
  text << in.rdbuf();
  return text.str();
}

// The key identifier is public, so only the key is wiped. sodium_memzero is not optimised away, as
// a plain memset at the end of an object's life may be.
SecretKey::~SecretKey() { sodium_memzero(key.data(), key.size()); }

bool generate_key_pair(PublicKey& public_key, SecretKey& secret_key) {
  // A library that is already set up gives 1, so only a negative value is a failure.
  if (sodium_init() < 0) return false;
  randombytes_buf(secret_key.key_id.data(), secret_key.key_id.size());
  crypto_sign_keypair(public_key.key.data(), secret_key.key.data());
  public_key.key_id = secret_key.key_id;
  return true;
}

std::string key_id_hex(const KeyId& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Goes from the last byte to the first, since the number is stored little-endian. The bytes 34
  // 12 followed by six zero bytes give "0000000000001234", returned as "1234"; eight zero bytes
  // give "0".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  // minisign prints the number without leading zeros.
  const auto first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

std::string public_key_file_text(const PublicKey& key) {
  std::string bytes = "Ed";
  bytes.append(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size());
  bytes.append(reinterpret_cast<const char*>(key.key.data()), key.key.size());
  return "untrusted comment: minisign public key " + key_id_hex(key.key_id) + "\n" + updater::base64_encode(bytes) +
         "\n";
}

std::string secret_key_file_text(const SecretKey& key) {
  std::array<unsigned char, kSecretKeyBytes> bytes{};  // no key derivation: salt and limits stay zero
  bytes[0] = 'E';
  bytes[1] = 'd';
  bytes[kChkAlgOffset] = 'B';
  bytes[kChkAlgOffset + 1] = '2';
  std::memcpy(bytes.data() + kKeyIdOffset, key.key_id.data(), key.key_id.size());
  std::memcpy(bytes.data() + kKeyOffset, key.key.data(), key.key.size());
  const auto sum = checksum(key);
  std::memcpy(bytes.data() + kChkOffset, sum.data(), sum.size());
  auto text = "untrusted comment: minisign secret key (unencrypted)\n" + updater::base64_encode(bytes) + "\n";
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

Status read_secret_key(const std::filesystem::path& path, SecretKey& key) {
  auto text = TRY(read_whole_file(path));
  const auto first_break = text.find('\n');
  // Without a final newline second_break is npos, the length below becomes huge and substr stops
  // at the end of the text. A text without any newline, or a line that does not decode, leaves
  // `bytes` empty for the size check to refuse.
  const auto second_break = text.find('\n', first_break == std::string::npos ? 0 : first_break + 1);
  std::string bytes;
  if (first_break != std::string::npos) {
    auto line = text.substr(first_break + 1, second_break - first_break - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto decoded = updater::base64_decode(line)) bytes = std::move(*decoded);
  }
  sodium_memzero(text.data(), text.size());
  const support::ScopeGuard wipe([&bytes] { sodium_memzero(bytes.data(), bytes.size()); });
  // The size comes first: comparing at offset 4 throws on a shorter string, and the fixed offsets
  // below are in bounds only for the full length.
  if (bytes.size() != kSecretKeyBytes || bytes.compare(0, 2, "Ed") != 0 || bytes.compare(kChkAlgOffset, 2, "B2") != 0)
    return fail(path.string() + " is not a minisign secret key file");
  if (bytes[kKdfOffset] != 0 || bytes[kKdfOffset + 1] != 0)
    return fail(path.string() + " is encrypted; remove its password with `minisign -C -W -s " + path.string() +
                "` or make an unencrypted key pair with `quillore-release keygen`");
  // The checksum is computed from a SecretKey, so `key` is filled before it is checked. After a
  // mismatch it holds the rejected bytes; callers must go by the Status.
  std::memcpy(key.key_id.data(), bytes.data() + kKeyIdOffset, key.key_id.size());
  std::memcpy(key.key.data(), bytes.data() + kKeyOffset, key.key.size());
  // minisign leaves the checksum zero in unencrypted files; any other value must match.
  const auto sum = checksum(key);
  const std::string_view stored(bytes.data() + kChkOffset, sum.size());
  const bool zero = stored.find_first_not_of('\0') == std::string_view::npos;
  if (!zero && std::memcmp(stored.data(), sum.data(), sum.size()) != 0)
    return fail(path.string() + " is damaged: its checksum does not match the key");
  return {};
}

Status write_new_file(const std::filesystem::path& path, const std::string& text, Readers readers,
                      Overwrite overwrite) {
  // O_EXCL makes the test for an existing file and its creation one step, and it also refuses a
  // symbolic link under that name, even a dangling one.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite == Overwrite::yes ? O_TRUNC : O_EXCL);
  support::UniqueFd fd(open(path.c_str(), flags, readers == Readers::owner ? 0600 : 0644));
  // An overwritten file keeps its old mode otherwise.
  if (fd && readers == Readers::owner) fchmod(fd.get(), 0600);
  if (!fd) return fail("cannot write " + path.string() + ": " + support::last_os_error_text());
  std::size_t written = 0;
  // write may take fewer bytes than it is given, so each round goes on from the first byte not yet
  // written. An empty text just leaves an empty file.
  while (written < text.size()) {
    const auto n = write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0) return fail("cannot write " + path.string() + ": " + support::last_os_error_text());
    written += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace ql::release
