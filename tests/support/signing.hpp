#pragma once
// Key pairs and signatures for the tests, made with the release tool's own code.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tools/release/keys.hpp"
#include "tools/release/sign.hpp"

namespace ql::test {

struct TestKey {
  release::PublicKey public_key;
  release::SecretKey secret_key;
  std::string setting;  // Base64 of the public key file, as the build settings hold it
};

// A fresh key pair.
std::unique_ptr<TestKey> make_key();

// Base64 of the .minisig text signing `data`.
std::string sign(std::span<const unsigned char> data, const TestKey& key,
                 release::SignatureForm form = release::SignatureForm::prehashed,
                 const std::string& trusted_comment = "timestamp:1700000000\tfile:update.tar.gz\thashed");

std::span<const unsigned char> as_bytes(const std::string& text);
std::vector<unsigned char> to_vector(const std::string& text);

}  // namespace ql::test
