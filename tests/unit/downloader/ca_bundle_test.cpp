// The program trusts Mozilla's roots as Debian ships them and the build's own extra CA, and
// nothing else: a CA the build machine added locally must never reach the players.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <set>
#include <string>

#include "downloader/ca_bundle.hpp"
#include "support/handles.hpp"
#include "support/test_support.hpp"

namespace ql::downloader {
namespace {

// The DER encoding of every certificate in a PEM text.
std::set<std::string> certificates(std::string_view pem) {
  std::set<std::string> out;
  support::Owned<BIO, BIO_free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    if (length > 0) out.emplace(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    X509_free(cert);
  }
  ERR_clear_error();
  return out;
}

std::set<std::string> certificates_in_file(const std::filesystem::path& path) {
  return certificates(test::read_file(path));
}

TEST(BuiltinRootsTest, AreExactlyMozillasSetAndTheBuildsExtraCa) {
  std::set<std::string> mozilla;
  for (const auto& entry : std::filesystem::directory_iterator(QL_MOZILLA_CA_DIR))
    if (entry.path().extension() == ".crt") mozilla.merge(certificates_in_file(entry.path()));
  ASSERT_GT(mozilla.size(), 100u);
  std::set<std::string> extra;
  if (std::string(QL_EXTRA_CA_FILE).size() > 0) extra = certificates_in_file(QL_EXTRA_CA_FILE);

  std::set<std::string> builtin = certificates(builtin_roots());
  std::size_t foreign = 0;
  for (const auto& cert : builtin) foreign += !mozilla.contains(cert) && !extra.contains(cert);
  EXPECT_EQ(foreign, 0u) << "certificates outside Mozilla's set and the extra CA file";
  std::size_t missing = 0;
  for (const auto* wanted : {&mozilla, &extra})
    for (const auto& cert : *wanted) missing += !builtin.contains(cert);
  EXPECT_EQ(missing, 0u) << "certificates of Mozilla's set or the extra CA file left out";
}

}  // namespace
}  // namespace ql::downloader
