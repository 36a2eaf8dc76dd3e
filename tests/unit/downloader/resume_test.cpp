// Downloads against a server that breaks each request its own way: what was fetched is resumed,
// a changed file starts over, and the file ends byte for byte the server's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "download_fixture.hpp"
#include "downloader/download_to_file.hpp"
#include "support/result.hpp"
#include "updater/update_download.hpp"

namespace ql {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_file;
using test::write_file;

constexpr std::size_t kSize = 200000;

// Version `v` of the server's /file body of `size` bytes: blocks of 64 KiB of bytes 0..250
// repeating, shifted by v.
std::string server_file(std::size_t size, int v = 0) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i + v) % 65536 % 251);
  return body;
}

struct Request {
  std::string range;
  std::string if_range;
  bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << "{" << r.range << " | " << r.if_range << "}";
}

struct Case {
  std::string faults;
  std::string validator;          // etag, lm or none
  std::vector<Request> requests;  // a range of "bytes=*" stands for any resume point
  std::string failure{};          // empty: success; "{url}" stands for the URL
  int version = 0;                // of the file that ends up on disk
  bool keeps_partial = false;     // after a failure
};

class ResumeTest : public testing::Test {
 protected:
  test::NoProxyEnv m_no_proxy;
  std::unique_ptr<test::ServerProcess> m_server = test::start_download_server();
  test::TempDir m_dir;
  fs::path m_target = m_dir / "launcher.jar";
  int m_ids = 0;

  std::string file_url(const std::string& faults, const std::string& validator = "etag", std::size_t size = kSize) {
    return m_server->base_url() + "/file?size=" + std::to_string(size) + "&id=" + std::to_string(++m_ids) +
           "&faults=" + faults + "&validator=" + validator;
  }

  std::vector<Request> requests_of(const std::string& url) {
    auto id = url.substr(url.find("&id=") + 4);
    id = id.substr(0, id.find('&'));
    std::vector<Request> out;
    for (const auto& entry : Json::parse(test::fetch_body(m_server->base_url() + "/log?id=" + id)))
      out.push_back({entry["range"], entry["if_range"]});
    return out;
  }

  static http::ClientOptions options() {
    http::ClientOptions options;
    options.user_agent = "QlTest/1";
    options.stall_timeout = std::chrono::milliseconds(1000);
    options.low_speed_time = std::chrono::milliseconds(1500);
    return options;
  }

  Status download(const std::string& url, std::vector<std::uint64_t>& events,
                  http::RetryPolicy retry = test::kQuickRetry) {
    http::Client client(options());
    return download_to_file(
        client, url, m_target.string(), [&](std::uint64_t p) { events.push_back(p); }, retry);
  }
};

void expect_requests(const std::vector<Request>& seen, const std::vector<Request>& expected) {
  ASSERT_EQ(seen.size(), expected.size()) << testing::PrintToString(seen);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (expected[i].range == "bytes=*") {
      EXPECT_TRUE(seen[i].range.starts_with("bytes=")) << i << ": " << seen[i];
      EXPECT_EQ(seen[i].if_range, expected[i].if_range) << i;
    } else {
      EXPECT_EQ(seen[i], expected[i]) << i;
    }
  }
}

// Progress starts at 0, never goes back and reaches 100 exactly once, at the end of a success.
void expect_progress(const std::vector<std::uint64_t>& events, bool succeeded) {
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), 0u);
  EXPECT_TRUE(std::is_sorted(events.begin(), events.end())) << testing::PrintToString(events);
  EXPECT_EQ(std::count(events.begin(), events.end(), 100u), succeeded ? 1 : 0);
  if (succeeded) {
    EXPECT_EQ(events.back(), 100u);
  }
}

const std::string kEtag = "\"v0\"";
const std::string kModified = "Mon, 01 Jan 2024 00:00:00 GMT";

TEST_F(ResumeTest, EachFaultEndsInTheServersFileOrItsFailure) {
  const Case cases[] = {
      {"drop:50000,drop:50000", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"bytes=100000-", kEtag}}},
      {"short:70000", "etag", {{"", ""}, {"bytes=70000-", kEtag}}},
      {"stall:30000", "etag", {{"", ""}, {"bytes=30000-", kEtag}}},
      {"reset", "etag", {{"", ""}, {"", ""}}},
      {"trickle", "etag", {{"", ""}, {"bytes=*", kEtag}}},
      {"drop:50000", "lm", {{"", ""}, {"bytes=50000-", kModified}}},
      // Nothing proves a later answer continues these bytes: every attempt starts over.
      {"drop:50000", "none", {{"", ""}, {"", ""}}},
      {"drop:50000,full", "etag", {{"", ""}, {"bytes=50000-", kEtag}}},
      {"drop:50000,change", "etag", {{"", ""}, {"bytes=50000-", kEtag}}, "", 1},
      {"drop:50000,badrange", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}},
      {"drop:50000,500", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"bytes=50000-", kEtag}}},
      {"drop:50000,416",
       "etag",
       {{"", ""}, {"bytes=50000-", kEtag}},
       "Server answered 416 Range Not Satisfiable for '{url}'"},
      {"416", "etag", {{"", ""}}, "Server answered 416 Range Not Satisfiable for '{url}'"},
      {"500,500,500,500",
       "etag",
       {{"", ""}, {"", ""}, {"", ""}, {"", ""}},
       "Server answered 500 Internal Server Error for '{url}'"},
      {"drop:10,drop:10,drop:10,drop:10",
       "etag",
       {{"", ""}, {"bytes=10-", kEtag}, {"bytes=20-", kEtag}, {"bytes=30-", kEtag}},
       "Error while downloading file",
       0,
       true},
      {"to-http", "etag", {{"", ""}}, "Failed to GET from '{url}': redirected to an address that is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults + " " + c.validator);
    fs::remove_all(m_dir.path());
    write_file(m_target, "old content");
    std::string url = file_url(c.faults, c.validator);
    std::vector<std::uint64_t> events;
    auto status = download(url, events);
    expect_requests(requests_of(url), c.requests);
    if (c.failure.empty()) {
      ASSERT_TRUE(status.has_value()) << status.error();
      EXPECT_TRUE(read_file(m_target) == server_file(kSize, c.version)) << "file differs from the server's";
      EXPECT_EQ(folder_entries(m_dir.path()), std::vector<std::string>{"launcher.jar"});
      expect_progress(events, true);
      continue;
    }
    ASSERT_FALSE(status.has_value());
    std::string text = c.failure;
    if (auto at = text.find("{url}"); at != std::string::npos) text.replace(at, 5, url);
    EXPECT_EQ(status.error(), text);
    EXPECT_EQ(read_file(m_target), "old content");
    std::vector<std::string> left{"launcher.jar"};
    if (c.keeps_partial) left = {".launcher.jar.part", ".launcher.jar.part.state", "launcher.jar"};
    EXPECT_EQ(folder_entries(m_dir.path()), left);
    if (!events.empty()) expect_progress(events, false);
  }
}

// A call that gave up leaves its bytes; the next call for the same URL asks only for the rest.
TEST_F(ResumeTest, NextCallResumesWhereTheLastStopped) {
  std::string url = file_url("drop:120000");
  std::vector<std::uint64_t> first;
  ASSERT_FALSE(download(url, first, {.attempts = 1}).has_value());
  EXPECT_EQ(fs::file_size(m_dir / ".launcher.jar.part"), 120000u);

  std::vector<std::uint64_t> second;
  auto status = download(url, second);
  ASSERT_TRUE(status.has_value()) << status.error();
  expect_requests(requests_of(url), {{"", ""}, {"bytes=120000-", kEtag}});
  EXPECT_TRUE(read_file(m_target) == server_file(kSize));
  EXPECT_EQ(second.front(), 60u) << "progress goes on from the bytes already held";
  EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
  EXPECT_EQ(second.back(), 100u);
  EXPECT_EQ(folder_entries(m_dir.path()), std::vector<std::string>{"launcher.jar"});
}

// What was kept is used only when it certainly belongs to this URL and fits; else the call starts over.
TEST_F(ResumeTest, KeptBytesThatDoNotFitAreFetchedAgain) {
  const fs::path partial = m_dir / ".launcher.jar.part";
  const fs::path state = m_dir / ".launcher.jar.part.state";
  struct Mutation {
    const char* name;
    std::function<std::string(const std::string& url)> next_url;  // after the first call has kept its bytes
  } mutations[] = {
      {"another URL", [&](const std::string&) { return file_url(""); }},
      {"longer than announced",
       [&](const std::string& url) {
         write_file(partial, server_file(kSize + 5));
         return url;
       }},
      {"unreadable state",
       [&](const std::string& url) {
         write_file(state, "quillore-partial 1\nurl " + url + "\nlength 2");
         return url;
       }},
      {"state without its partial file",
       [&](const std::string& url) {
         fs::remove(partial);
         return url;
       }},
  };
  for (const auto& m : mutations) {
    SCOPED_TRACE(m.name);
    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    std::string url = file_url("drop:50000");
    std::vector<std::uint64_t> events;
    ASSERT_FALSE(download(url, events, {.attempts = 1}).has_value());
    ASSERT_TRUE(fs::exists(state));
    std::string next = m.next_url(url);
    auto before = requests_of(next).size();
    ASSERT_TRUE(download(next, events).has_value());
    auto seen = requests_of(next);
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back(), (Request{"", ""}));
    EXPECT_TRUE(read_file(m_target) == server_file(kSize));
    EXPECT_EQ(folder_entries(m_dir.path()), std::vector<std::string>{"launcher.jar"});
  }
}

// Earlier versions named each call's partial file with a random suffix; only those go.
TEST_F(ResumeTest, StaleRandomSuffixPartialFilesOfTheTargetAreRemoved) {
  for (const char* name : {".launcher.jar.part-0a1b2c3d", ".launcher.jar.part-ffffffff", ".launcher.jar.part-notmine!",
                           ".other.jar.part-12345678", "launcher.jar.part-12345678"})
    write_file(m_dir / name, "stale");
  std::vector<std::uint64_t> events;
  ASSERT_TRUE(download(file_url(""), events).has_value());
  EXPECT_EQ(folder_entries(m_dir.path()),
            (std::vector<std::string>{".launcher.jar.part-notmine!", ".other.jar.part-12345678", "launcher.jar",
                                      "launcher.jar.part-12345678"}));
}

class UpdateArchiveResumeTest : public ResumeTest {};

TEST_F(UpdateArchiveResumeTest, ResumesWithinTheCallAndReportsEachByteOnce) {
  const Case cases[] = {
      {"drop:50000,drop:50000", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"bytes=100000-", kEtag}}},
      {"drop:50000,change", "etag", {{"", ""}, {"bytes=50000-", kEtag}}, "", 1},
      {"drop:50000,badrange", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}},
      {"drop:50000", "none", {{"", ""}, {"", ""}}},
      {"trickle", "lm", {{"", ""}, {"bytes=*", kModified}}},
      {"drop:50000,416",
       "etag",
       {{"", ""}, {"bytes=50000-", kEtag}},
       "Network error: Download request failed with status: 416 Range Not Satisfiable"},
      {"to-http", "etag", {{"", ""}}, "Updater error: refused to follow a redirect to a non-https address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults + " " + c.validator);
    std::string url = file_url(c.faults, c.validator);
    std::uint64_t reported = 0;
    bool lengths_whole = true;
    auto body = updater::download_update_archive(
        {.url = url, .retry = test::kQuickRetry, .low_speed_time = std::chrono::milliseconds(1500)},
        [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
          reported += chunk;
          lengths_whole = lengths_whole && length == kSize;
        });
    expect_requests(requests_of(url), c.requests);
    if (!c.failure.empty()) {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(body.has_value()) << body.error();
    auto expected = server_file(kSize, c.version);
    EXPECT_TRUE(std::string(body->begin(), body->end()) == expected) << "archive differs from the server's";
    EXPECT_EQ(reported, kSize);
    EXPECT_TRUE(lengths_whole) << "the whole archive's length, also for a resumed part";
  }
}

}  // namespace
}  // namespace ql
