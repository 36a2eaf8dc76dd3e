/*
 * Downloads from a local test server and checks the returned text, the progress percentages, the
 * saved file and the names left in its folder. The fixture's run makes a client, starts the
 * download and records each event; the event callback also opens a gate file that lets the server
 * send the next piece of a gated body. That ties each event to one piece and lets a test look at
 * the disk while a download is held. The TLS and timeout tests stand apart because they need a
 * different server.
 */
#include "downloader/download_to_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/download_fixture.hpp"
#include "support/handles.hpp"

namespace ql::downloader {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_file;
using test::write_file;

// The result of one download with the percentages in the order they were reported.
struct Outcome {
  Status status;
  std::vector<std::uint64_t> events;
};

class DownloadToFileTest : public testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse. The proxy setting is thus in place
  // before the server starts and until it has stopped, and m_dir exists before the two paths made
  // from it.
  test::NoProxyEnv m_no_proxy;
  std::unique_ptr<test::ServerProcess> m_server = test::start_download_server();
  test::TempDir m_dir;
  fs::path m_gate = m_dir / "gate";
  fs::path m_target = m_dir / "files" / "launcher.jar";

  std::string url(const std::string& path) const { return m_server->base_url() + path; }
  // Gives a body sent in pieces of the listed sizes, each further piece waiting for the gate file,
  // so the chunk boundaries do not depend on timing.
  std::string chunks_url(const std::string& sizes) const {
    return url("/chunks?sizes=" + sizes + test::gate_query(m_gate));
  }

  static ClientOptions options() {
    ClientOptions options;
    options.user_agent = "QlTest/1";
    return options;
  }

  // Every event also opens the gate of a /chunks body for the next piece.
  Outcome run(const std::string& from, const fs::path& to, const std::function<void()>& at_event = {}) {
    Client client(options());
    Outcome outcome;
    outcome.status = download_to_file(
        client, from, to.string(),
        [&](std::uint64_t percent) {
          outcome.events.push_back(percent);
          // Runs before the gate opens, so whatever it reads from disk is the state with the next
          // piece still held back. The test guards against an empty function, which would throw if
          // called.
          if (at_event) at_event();
          test::open_gate(m_gate);
        },
        test::kQuickRetry);
    return outcome;
  }
};

// Event 0 comes before any data, then one per chunk with the share rounded down: of 250 bytes, 100
// give 40 and 200 give 80; of 3 bytes, 1 gives 33 and 2 give 66. An empty body ends with event 0
// alone, without a 100.
TEST_F(DownloadToFileTest, SavesTheBodyWithOneEventPerChunk) {
  struct Case {
    std::string url;
    std::vector<std::uint64_t> events;
    std::string content;
  } cases[] = {
      {url("/bytes/0"), {0}, ""},
      {chunks_url("100,100,50"), {0, 40, 80, 100}, std::string(250, 'c')},
      {chunks_url("1,1,1"), {0, 33, 66, 100}, "ccc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // A gate left open by the case before would let the pieces run together and merge their
    // events. Removing a file that is not there is no error, so the first round is fine.
    fs::remove(m_gate);
    write_file(m_target, "old content");
    auto outcome = run(c.url, m_target);
    ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
    EXPECT_EQ(outcome.events, c.events);
    EXPECT_EQ(read_file(m_target), c.content);
    EXPECT_EQ(folder_entries(m_target.parent_path()), std::vector<std::string>{"launcher.jar"});
  }
}

TEST_F(DownloadToFileTest, FollowsTenRedirects) {
  // The folder must exist, since a download does not create it. Other tests get it from
  // write_file.
  fs::create_directories(m_target.parent_path());
  auto outcome = run(url("/redirect/10"), m_target);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  EXPECT_EQ(read_file(m_target), "arrived");
  ASSERT_FALSE(outcome.events.empty());
  // Only the ends are fixed, because this body is not gated and may arrive in any number of
  // chunks.
  EXPECT_EQ(outcome.events.front(), 0u);
  EXPECT_EQ(outcome.events.back(), 100u);
}

// Ten redirects are followed and the eleventh fails the GET. A body without a length is refused
// before any event. Code 599 has no known reason phrase, so its text shows the number alone. Once
// the body has begun, the three kinds of broken transfer share one text.
TEST_F(DownloadToFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  struct Case {
    std::string url;
    std::string text;
    bool body_started;  // event 0 was sent before the failure
  } cases[] = {
      {url("/bytes/20?status=404"), "Server answered 404 Not Found for '" + url("/bytes/20?status=404") + "'", false},
      {url("/bytes/20?status=500"),
       "Server answered 500 Internal Server Error for '" + url("/bytes/20?status=500") + "'", false},
      {url("/bytes/0?status=599"), "Server answered 599 for '" + url("/bytes/0?status=599") + "'", false},
      {url("/chunked"), "Failed to get content length from '" + url("/chunked") + "'", false},
      {url("/redirect/11"), "Failed to GET from '" + url("/redirect/11") + "'", false},
      {"", "Failed to GET from ''", false},
      {"https://localhost:1/x", "Failed to GET from 'https://localhost:1/x'", false},
      {url("/drop"), "Error while downloading file", true},
      {url("/short"), "Error while downloading file", true},
      {url("/stall"), "Error while downloading file", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    write_file(m_target, "old content");
    auto outcome = run(c.url, m_target);
    ASSERT_FALSE(outcome.status.has_value());
    EXPECT_EQ(outcome.status.error(), c.text);
    EXPECT_EQ(read_file(m_target), "old content");
    EXPECT_EQ(folder_entries(m_target.parent_path()), std::vector<std::string>{"launcher.jar"});
    if (!c.body_started) {
      EXPECT_TRUE(outcome.events.empty());
    } else {
      ASSERT_FALSE(outcome.events.empty());
      EXPECT_EQ(outcome.events.front(), 0u);
      EXPECT_TRUE(std::is_sorted(outcome.events.begin(), outcome.events.end()));
      // 100 would claim a complete body. Equal neighbours are allowed above, as several small
      // chunks can round down to the same percentage.
      EXPECT_LT(outcome.events.back(), 100u);
    }
  }
}

// Where the file cannot be created: a missing folder, a folder in its place.
TEST_F(DownloadToFileTest, CreateFailuresComeAfterTheFirstEvent) {
  fs::create_directories(m_dir / "folder");
  for (const fs::path& target : {m_dir / "absent" / "file.zip", m_dir / "folder"}) {
    SCOPED_TRACE(target);
    auto outcome = run(url("/bytes/10"), target);
    ASSERT_FALSE(outcome.status.has_value());
    EXPECT_EQ(outcome.status.error(), "Failed to create file '" + target.string() + "'");
    // The server has answered and event 0 is out before the file is created, unlike a failed GET,
    // which sends no event.
    EXPECT_EQ(outcome.events, std::vector<std::uint64_t>{0});
  }
  EXPECT_FALSE(fs::exists(m_dir / "absent"));
  EXPECT_TRUE(fs::is_directory(m_dir / "folder"));
  // The gate file is there because run opens the gate at each event, even for a body that does not
  // wait for it.
  EXPECT_EQ(folder_entries(m_dir.path()), (std::vector<std::string>{"folder", "gate"}));
}

// The failure happens in the handshake, before any answer, so there is no event and no file, not
// even a temporary one.
TEST(DownloadToFileTlsTest, Tls12OnlyServerFailsTheGet) {
  test::NoProxyEnv no_proxy;
  auto server = test::start_download_server(test::Tls::v1_2_only);
  test::TempDir dir;
  Client client({});
  std::string url = server->base_url() + "/bytes/3";
  std::vector<std::uint64_t> events;
  auto status = download_to_file(
      client, url, (dir / "f").string(), [&](std::uint64_t p) { events.push_back(p); }, test::kQuickRetry);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Failed to GET from '" + url + "'");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// The kernel completes the TCP handshake for a listening socket nobody accepts from; the TLS
// handshake then never starts, which the connect limit covers.
TEST(DownloadToFileTimeoutTest, UnansweredConnectionFailsTheGet) {
  test::NoProxyEnv no_proxy;
  support::UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it into
  // the same structure.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener.get(), 4), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  ClientOptions options;
  // Keeps the wait short: no handshake reply ever comes, so the limit is what ends each attempt.
  options.connect_timeout = std::chrono::milliseconds(500);
  options.stall_timeout = std::chrono::milliseconds(0);
  Client client(options);
  test::TempDir dir;
  std::string url = "https://localhost:" + std::to_string(ntohs(address.sin_port)) + "/x";
  auto status = download_to_file(client, url, (dir / "f").string(), {}, test::kQuickRetry);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error(), "Failed to GET from '" + url + "'");
}

// The old file stays readable until the whole body is on disk; the new one keeps its permission bits.
TEST_F(DownloadToFileTest, ReplacesTheOldFileOnlyAtTheEnd) {
  write_file(m_target, "old content");
  // Differs from the 0644 a new file gets under the common umask of 022, so losing the old bits
  // would show.
  fs::permissions(m_target, fs::perms(0640));
  std::vector<std::string> seen;
  auto outcome = run(chunks_url("100,100"), m_target, [&] {
    seen.push_back(read_file(m_target) + " | " + std::to_string(folder_entries(m_target.parent_path()).size()));
  });
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  // One line per event, for 0, 50 and 100 percent. At event 0 the folder holds only the old file;
  // afterwards a temporary file lies beside it. Even at 100 the old content is still in place, so
  // the replacement comes after the last event.
  EXPECT_EQ(seen, (std::vector<std::string>{"old content | 1", "old content | 2", "old content | 2"}));
  EXPECT_EQ(read_file(m_target), std::string(200, 'c'));
  EXPECT_EQ(fs::status(m_target).permissions(), fs::perms(0640));
}

TEST_F(DownloadToFileTest, NewFileGetsTheUmaskDefaultMode) {
  fs::create_directories(m_target.parent_path());
  // A new file starts from 0666, and removing 027 leaves 0640. The umask belongs to the whole
  // process, so it is put back before the first ASSERT, which could leave the test early.
  mode_t old_mask = umask(027);
  auto outcome = run(url("/bytes/5"), m_target);
  umask(old_mask);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  EXPECT_EQ(fs::status(m_target).permissions(), fs::perms(0640));
}

// The new content must land in the link's target, with the link itself kept. The target's folder
// is checked as well, to show that no temporary file was left there.
TEST_F(DownloadToFileTest, WritesThroughASymbolicLink) {
  write_file(m_dir / "real" / "runtime.zip", "old content");
  fs::create_directories(m_target.parent_path());
  fs::create_symlink(m_dir / "real" / "runtime.zip", m_target);
  auto outcome = run(url("/bytes/5"), m_target);
  ASSERT_TRUE(outcome.status.has_value()) << outcome.status.error();
  EXPECT_TRUE(fs::is_symlink(m_target));
  // The length is given because the text starts with a NUL byte.
  EXPECT_EQ(read_file(m_dir / "real" / "runtime.zip"), std::string("\x00\x01\x02\x03\x04", 5));
  EXPECT_EQ(folder_entries(m_dir / "real"), std::vector<std::string>{"runtime.zip"});
}

// A file-size limit makes the second write fail part way.
TEST_F(DownloadToFileTest, WriteErrorKeepsTheOldFile) {
  write_file(m_target, "old content");
  struct rlimit old_limit {};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit limit = old_limit;
  // The first 100 bytes fit; the next 100 would reach 200, so only 50 of them can be written
  // before the limit stops the rest.
  limit.rlim_cur = 150;
  // By default this signal ends the process. Ignored, it lets the write fail with an error
  // instead, so it must be set before the limit and restored after it.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  auto outcome = run(chunks_url("100,100,50"), m_target);
  // Both are put back before any check, because they would affect the whole test process.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(outcome.status.has_value());
  EXPECT_EQ(outcome.status.error(), "Error while writing to file");
  // No 80 appears: a chunk's event follows only once its data has been written.
  EXPECT_EQ(outcome.events, (std::vector<std::uint64_t>{0, 40}));
  EXPECT_EQ(read_file(m_target), "old content");
  EXPECT_EQ(folder_entries(m_target.parent_path()), std::vector<std::string>{"launcher.jar"});
}

// The text depends on the code alone, so a redirect code is named like an error, and a code
// without a known reason leaves no gap where the reason would be.
TEST(StatusFailureTextTest, NamesCodeAndReason) {
  EXPECT_EQ(status_failure_text(404, "https://h/x"), "Server answered 404 Not Found for 'https://h/x'");
  EXPECT_EQ(status_failure_text(302, "u"), "Server answered 302 Found for 'u'");
  EXPECT_EQ(status_failure_text(799, "u"), "Server answered 799 for 'u'");
}

}  // namespace
}  // namespace ql::downloader
