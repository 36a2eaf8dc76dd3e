#pragma once
// Minisign signature files, in the prehashed form (BLAKE2b-512 of the file) or the legacy one.
#include <filesystem>
#include <span>
#include <string>

#include "support/result.hpp"
#include "tools/release/keys.hpp"

namespace ql::release {

enum class SignatureForm { prehashed, legacy };

struct SignOptions {
  SignatureForm form = SignatureForm::prehashed;
  std::string untrusted_comment = "signature from quillore-release secret key";
  std::string trusted_comment;  // one line, covered by the global signature
};

// The text of a .minisig file for `data`; fails when a comment holds a line break.
Result<std::string> signature_file_text(std::span<const unsigned char> data, const SecretKey& key,
                                        const SignOptions& options);

// The trusted comment minisign writes by default: time, file name and, when prehashed, "hashed".
std::string default_trusted_comment(const std::string& file_name, SignatureForm form);

// The Base64 text of the signature file at `path`, as an announcement carries it. Refused, in a few
// words, when a loader could not read it as a minisign signature (an archive given in its place
// among them: its contents are never quoted).
Result<std::string> signature_setting(const std::filesystem::path& path);

}  // namespace ql::release
