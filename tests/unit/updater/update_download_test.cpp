/*
 * Tests the update download alone and then the whole installation against a local HTTPS server.
 * DownloadTest holds the archive, the server and the recorded progress; InstallUpdateTest swaps in
 * a signed build archive and records the order of callbacks. Archive and signature must be set
 * before start_server, which writes both to disk for the server to read. An empty text from
 * text_of stands for success throughout.
 */
#include "updater/update_download.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>

#include "support/archive_builder.hpp"
#include "build_settings.hpp"
#include "support/bundle_fixture.hpp"
#include "support/signing.hpp"
#include "tools/release/keys.hpp"
#include "tools/release/sign.hpp"
#include "updater/base64.hpp"
#include "updater/install.hpp"
#include "updater/user_agent_and_error_prefix.hpp"

namespace ql::updater {
namespace {

namespace fs = std::filesystem;

// One call of the progress callback: the size of the block and the total length, which is empty
// when the server gave no usable one.
struct Progress {
  std::uint64_t chunk;
  std::optional<std::uint64_t> content_length;
};

// Every attempt of a call, without the pauses between them.
constexpr downloader::RetryPolicy kQuickRetry{.first_pause = std::chrono::milliseconds(1),
                                              .quiet_budget = std::chrono::milliseconds(1000),
                                              .unreachable_pause = std::chrono::milliseconds(1)};

// A server for `archive` (and its signature), with the caller's proxy settings out of the way.
class DownloadTest : public test::BundleFixture {
 protected:
  // Random content makes a lost, repeated or misplaced block show up as a difference. The proxy
  // variables are removed for the whole process, so requests go straight to the local server.
  void SetUp() override {
    test::BundleFixture::SetUp();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
    m_archive.resize(300000);
    randombytes_buf(m_archive.data(), m_archive.size());
  }
  // Writes the archive and signature as they are at this moment; changing the members afterwards
  // does not change what is served.
  void start_server() {
    test::write_file(m_tmp / "archive.bin", std::string(m_archive.begin(), m_archive.end()));
    test::write_file(m_tmp / "archive.minisig", m_signature_file);
    m_server = std::make_unique<test::ServerProcess>(std::vector<std::string>{
        "python3", (test::source_dir() / "tests/unit/updater/archive_server.py").string(), "--keys",
        test::test_keys_dir().string(), "--archive", (m_tmp / "archive.bin").string(), "--signature",
        (m_tmp / "archive.minisig").string()});
  }
  // Needs start_server first, as m_server is null until then.
  std::string url(const std::string& path) const { return m_server->base_url() + path; }
  Result<std::vector<unsigned char>> download(const std::string& path, std::vector<ql::downloader::Header> headers = {},
                                              std::uint64_t limit = kMaxArchiveSize) {
    // Each download starts with an empty record, so the progress checks concern the latest call
    // alone.
    m_progress.clear();
    return download_update_archive({.url = url(path),
                                    .headers = std::move(headers),
                                    .max_size = limit,
                                    .retry = kQuickRetry,
                                    .user_agent = user_agent_for(QUILLORE_VERSION_TEXT)},
                                   [this](std::uint64_t chunk, std::optional<std::uint64_t> length) {
                                     m_progress.push_back({chunk, length});
                                   });
  }
  std::uint64_t progress_total() const {
    std::uint64_t total = 0;
    for (const auto& p : m_progress) total += p.chunk;
    return total;
  }
  std::vector<unsigned char> m_archive;
  // A placeholder for tests that only download, where no signature is checked.
  std::string m_signature_file = "none";
  // Destroyed before the inherited m_tmp, so the files outlive the server that reads them.
  std::unique_ptr<test::ServerProcess> m_server;
  std::vector<Progress> m_progress;
};

// A missing or oddly written length must not fail the download; the callback then reports no
// length, while the blocks still add up to all 300000 bytes.
TEST_F(DownloadTest, ProgressCarriesContentLengthOnlyWhenPlainDecimal) {
  start_server();
  struct {
    const char* path;
    std::optional<std::uint64_t> content_length;
  } cases[] = {{"/archive", 300000}, {"/chunked", std::nullopt}, {"/odd-length", std::nullopt}};
  for (const auto& c : cases) {
    const auto result = download(c.path);
    ASSERT_EQ(test::text_of(result), "") << c.path;
    EXPECT_EQ(*result, m_archive) << c.path;
    EXPECT_EQ(progress_total(), m_archive.size()) << c.path;
    // Without this check an empty record would let the loop below pass without testing anything.
    ASSERT_FALSE(m_progress.empty());
    for (const auto& p : m_progress) {
      EXPECT_GT(p.chunk, 0u) << c.path;
      EXPECT_EQ(p.content_length, c.content_length) << c.path;
    }
  }
}

// A code without a known reason phrase gets a fixed substitute, and a 302 that leads nowhere is
// reported like any other failed status.
TEST_F(DownloadTest, StatusOutsideSuccessFailsWithItsReasonPhrase) {
  start_server();
  struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/status/404", "Network error: Download request failed with status: 404 Not Found"},
      {"/status/500", "Network error: Download request failed with status: 500 Internal Server Error"},
      {"/status/599", "Network error: Download request failed with status: 599 <unknown status code>"},
      {"/status/302", "Network error: Download request failed with status: 302 Found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::text_of(download(c.path)), c.expected) << c.path;
    // The body of an error answer must not count as download progress.
    EXPECT_TRUE(m_progress.empty()) << c.path;
  }
}

// The limit is inclusive: the fifth redirect is still followed, the sixth ends the call.
TEST_F(DownloadTest, FollowsAtMostFiveRedirects) {
  start_server();
  EXPECT_EQ(test::text_of(download("/redirect/5")), "");
  EXPECT_EQ(test::text_of(download("/redirect/6")), "Updater error: Maximum (5) redirects followed");
}

// The server echoes the request headers as the body. The caller's extra header is sent, but its
// lower-case `accept` must not replace or join the updater's own Accept, so header names have to
// be matched without regard to case.
TEST_F(DownloadTest, SendsAgentAcceptAndExtraHeaders) {
  start_server();
  const auto result = download("/headers", {{"X-Quillore-Test", "1"}, {"accept", "text/html"}});
  ASSERT_EQ(test::text_of(result), "");
  const std::string echoed(result->begin(), result->end());
  EXPECT_NE(echoed.find("User-Agent: quillore-updater/" QUILLORE_VERSION_TEXT "\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("Accept: application/octet-stream\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("X-Quillore-Test: 1\n"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find("text/html"), std::string::npos) << echoed;
}

// The default limit is 512 * 1024 * 1024 = 536870912 bytes. A declared length over the limit is
// refused at once; without a length the limit can only act while blocks arrive.
TEST_F(DownloadTest, ArchivesPastTheLimitAreRefused) {
  start_server();
  EXPECT_EQ(test::text_of(download("/huge")),
            "Updater error: the update archive is larger than the limit of 536870912 bytes");
  EXPECT_TRUE(m_progress.empty()) << "refused on its Content-Length, before any body byte";
  EXPECT_EQ(test::text_of(download("/chunked", {}, 100000)),
            "Updater error: the update archive is larger than the limit of 100000 bytes");
  // The block that would cross the limit is not reported, so progress stays within the 100000
  // bytes.
  EXPECT_LE(progress_total(), 100000u);
  EXPECT_EQ(test::text_of(download("/archive", {}, m_archive.size())), "") << "exactly the limit is accepted";
}

// No server is started and port 1 is expected to be closed. Only the start of the message is
// compared, because the client's remaining wording can vary.
TEST_F(DownloadTest, TransportFailureCarriesTheClientMessage) {
  const auto result = download_update_archive({.url = "https://127.0.0.1:1/archive", .retry = kQuickRetry}, nullptr);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Updater error: Failed to connect to 127.0.0.1 port 1")) << result.error();
}

// The whole installation against the local server, signed with the build's own test key.
class InstallUpdateTest : public DownloadTest {
 protected:
  // The order matters: the base fills m_archive with random bytes, the build archive replaces
  // them, the signature is made over that final content, and only then does the server start.
  void SetUp() override {
    DownloadTest::SetUp();
    m_archive = test::make_build_archive(test::kNewVersion);
    release::SecretKey key;
    ASSERT_EQ(test::text_of(release::read_secret_key(test::test_keys_dir() / "update.key", key)), "");
    m_signature_file = release::signature_file_text(m_archive, key, {.trusted_comment = "3.4.2"}).value();
    start_server();
  }
  // Passes the signature in base64, as the install request expects it. A different public key can
  // be given to make verification fail.
  Status install(const std::string& path, const std::string& public_key = QUILLORE_UPDATE_PUBKEY_TEXT) {
    m_events.clear();
    const InstallRequest request{.download_url = url(path),
                                 .signature = base64_encode(m_signature_file),
                                 .headers = {},
                                 .target = target(),
                                 .public_key = public_key};
    // Both callbacks write to one list, so the tests can check their order as well as their
    // number.
    return install_update(
        request,
        {.on_progress = [this](std::uint64_t, std::optional<std::uint64_t>) { m_events.push_back("progress"); },
         .on_downloaded = [this] { m_events.push_back("downloaded"); }});
  }
  std::vector<std::string> m_events;
};

TEST_F(InstallUpdateTest, InstallsASignedArchive) {
  ASSERT_EQ(test::text_of(install("/archive")), "");
  EXPECT_EQ(tree(m_bundle), bundle_tree(test::kNewVersion));
  // At least one progress report and the downloaded notice are expected; how many blocks arrive is
  // left open.
  ASSERT_GE(m_events.size(), 2u);
  EXPECT_EQ(m_events.back(), "downloaded");
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "downloaded"), 1);
}

// A failed download gives no events at all, while a wrong key is noticed only after the download
// is complete. In both cases the old bundle must be unchanged.
TEST_F(InstallUpdateTest, FailuresLeaveTheBundleAlone) {
  const auto other_key = test::make_key();
  EXPECT_EQ(test::text_of(install("/status/404")), "Network error: Download request failed with status: 404 Not Found");
  EXPECT_EQ(m_events, std::vector<std::string>{}) << "no progress and no downloaded notice";
  EXPECT_EQ(test::text_of(install("/archive", other_key->setting)),
            "Verify signature error: The signature was created with a different key than the one provided");
  EXPECT_EQ(m_events.back(), "downloaded");
  EXPECT_EQ(tree(m_bundle), m_old_tree);
}

// The folder has the inner layout of a bundle but lacks the .app ending, so its name alone causes
// the refusal. The empty event list shows that no download was reported.
TEST_F(InstallUpdateTest, FolderThatIsNotABundleIsRefusedBeforeTheDownload) {
  // Changed before install is called, because the request takes its target from the fixture at
  // that point.
  m_bundle = m_tmp / "bin";
  test::write_file(m_bundle / "Contents/MacOS/quillore-loader", "build old");
  EXPECT_EQ(
      test::text_of(install("/archive")),
      "Updater error: " + m_bundle.string() + " is not the loader's application bundle: its name does not end in .app");
  EXPECT_EQ(m_events, std::vector<std::string>{});
  EXPECT_EQ(tree(m_bundle), "Contents/\nContents/MacOS/\nContents/MacOS/quillore-loader=build old\n");
}

}  // namespace
}  // namespace ql::updater
