/*
 * Runs the commands that download a file or report a size against a local test server and
 * temporary files. Each network test gets its own server process, and the path and query of the
 * requested address choose how that server behaves. Downloads report to a RecordingSink, whose
 * events are compared as a whole with the expected list. After some requests, a second one asks
 * the server or the proxy what it saw.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "commands/download.hpp"
#include "commands/filesize.hpp"
#include "support/download_fixture.hpp"
#include "support/json.hpp"

namespace ql::commands {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

class RecordingSink : public support::EventSink {
 public:
  struct Event {
    std::string name;
    std::optional<std::string> source;
    Json payload;
    // Equality over the name, the source and the payload lets a test compare a whole vector of
    // events in one step.
    bool operator==(const Event&) const = default;
  };

  // `at_event` runs after each event is recorded.
  explicit RecordingSink(std::function<void()> at_event = {}) : m_at_event(std::move(at_event)) {}

  // The lock covers just the insertion. It is released before the callback runs, so a callback may
  // call events() without blocking on the mutex.
  void emit(std::string_view event, std::optional<std::string> source_label, Json payload) override {
    {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(event), std::move(source_label), std::move(payload)});
    }
    if (m_at_event) m_at_event();
  }
  // Returns a copy, since a reference would be read after the lock has been released.
  std::vector<Event> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  std::function<void()> m_at_event;
  mutable std::mutex m_mutex;
  std::vector<Event> m_events;
};

class NetCommandsTest : public testing::Test {
 protected:
  // Members are built in the order they are declared, so this is in place before the server starts
  // and is undone after the server is gone.
  test::NoProxyEnv m_no_proxy;
  std::unique_ptr<test::ServerProcess> m_server = test::start_download_server();
  test::TempDir m_dir;
  std::string url(const std::string& path) const { return m_server->base_url() + path; }
};

TEST_F(NetCommandsTest, DownloadEmitsPercentagesForTheIssuingWindow) {
  fs::path gate = m_dir / "gate";
  // Each recorded event opens the gate named in the request, which paces the server by the
  // client's progress. Without that, chunks could be read together and a percentage be skipped.
  RecordingSink sink([&] { test::open_gate(gate); });
  auto answer = download(url("/chunks?sizes=100,100,50" + test::gate_query(gate)), (m_dir / "jar").string(),
                         "QuilloreLoader", sink);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, Json(1));
  std::vector<RecordingSink::Event> expected;
  // The chunks add up to 250 bytes: 0 at the start, 100/250 is 40, 200/250 is 80, and the last 50
  // bytes make 100.
  for (int percent : {0, 40, 80, 100}) expected.push_back({"downloadProcent", "QuilloreLoader", Json(percent)});
  EXPECT_EQ(sink.events(), expected);
  // Equality of JSON numbers ignores whether they are signed, so the unsigned type is checked
  // separately.
  EXPECT_TRUE(sink.events()[0].payload.is_number_unsigned());
  EXPECT_EQ(read_file(m_dir / "jar"), std::string(250, 'c'));
}

TEST_F(NetCommandsTest, DownloadAnswersTheFailureText) {
  // The file from before must survive the failed download, and a refused request must not emit any
  // progress.
  write_file(m_dir / "jar", "old");
  RecordingSink sink;
  auto answer = download(url("/bytes/9?status=404"), (m_dir / "jar").string(), "QuilloreLoader", sink);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Server answered 404 Not Found for '" + url("/bytes/9?status=404") + "'");
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(read_file(m_dir / "jar"), "old");
}

TEST_F(NetCommandsTest, DownloadSendsTheCommandHeaders) {
  RecordingSink sink;
  // The server answers with the request headers as the body, so the downloaded file shows what the
  // command sent.
  ASSERT_TRUE(download(url("/headers"), (m_dir / "h").string(), "QuilloreLoader", sink).has_value());
  std::string seen = read_file(m_dir / "h");
  EXPECT_NE(seen.find("User-Agent: DovrikAgent/1.0.0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Accept: */*\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Accept-Encoding"), std::string::npos) << seen;
}

TEST_F(NetCommandsTest, DownloadGoesThroughTheHttpsProxy) {
  auto proxy = test::start_connect_proxy();
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port());
  {
    // The variable lasts for this block, so the proxy setting covers the download and is undone
    // before the log is requested.
    test::ScopedEnv https_proxy("https_proxy", proxy_url);
    RecordingSink sink;
    auto answer = download(url("/bytes/4"), (m_dir / "p").string(), "QuilloreLoader", sink);
    ASSERT_TRUE(answer.has_value()) << answer.error();
  }
  // The log holds a single line with the server's host and port, which shows that the download
  // really went through the proxy, and once.
  EXPECT_EQ(test::fetch_body(proxy_url + "/log"), "localhost:" + std::to_string(m_server->port()) + "\n");
}

TEST_F(NetCommandsTest, CheckfilesizeAnswersTheLengthOrTheFailure) {
  // A length of 0 is a valid answer, while a chunked response has no length and gives an error.
  // Two redirects are followed, eleven are refused, and the error names the address first asked
  // for.
  struct Case {
    std::string url;
    Result<std::string> answer;
  } cases[] = {
      {url("/bytes/9"), "9"},
      {url("/bytes/0"), "0"},
      {url("/redirect/2"), "7"},
      {url("/bytes/9?status=404"), fail("Server answered 404 Not Found for '" + url("/bytes/9?status=404") + "'")},
      {url("/chunked"), fail("Failed to get content length from '" + url("/chunked") + "'")},
      {url("/redirect/11"), fail("Failed to GET from '" + url("/redirect/11") + "'")},
      {"", fail("Failed to GET from ''")},
  };
  for (const auto& c : cases) EXPECT_EQ(checkfilesize(c.url), c.answer) << c.url;
}

TEST_F(NetCommandsTest, CheckfilesizeNeverReadsTheBody) {
  // This is 268,435,456 bytes, far more than socket buffers would take in while nobody reads the
  // body.
  constexpr std::uint64_t size = 256ull << 20;
  EXPECT_EQ(checkfilesize(url("/big?size=" + std::to_string(size))), std::to_string(size));
  Json report = Json::parse(test::fetch_body(url("/sent")));
  EXPECT_EQ(report["size"], size);
  EXPECT_EQ(report["complete"], false);
  // Some data may be sent before the connection closes, so the limit is a quarter of the size,
  // 67,108,864 bytes, and not zero.
  EXPECT_LT(report["sent"].get<std::uint64_t>(), size / 4);
}

TEST(GetfilesizeTest, SizesFollowLinksAndFailuresNameThePath) {
  test::TempDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "five", "12345");
  // A link answers with the size of its target, here 5. The dangling link fails like a missing
  // file, and the message names the link, not its target.
  fs::create_symlink(dir / "five", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    fs::path path;
    Result<std::uint64_t> answer;
  } cases[] = {
      {dir / "empty", 0u},
      {dir / "five", 5u},
      {dir / "link", 5u},
      {dir / "missing", fail("path: " + (dir / "missing").string() + ": No such file or directory (os error 2)")},
      {dir / "dangling", fail("path: " + (dir / "dangling").string() + ": No such file or directory (os error 2)")},
      {dir / "five" / "x", fail("path: " + (dir / "five" / "x").string() + ": Not a directory (os error 20)")},
  };
  for (const auto& c : cases) EXPECT_EQ(getfilesize(c.path.string()), c.answer) << c.path;
}

}  // namespace
}  // namespace ql::commands
