// The update archive's download against a server that breaks each request its own way: it shares
// the runtime downloads' connection, resumes what was fetched within the call, starts a changed
// file over, and reports each byte once.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/download_fixture.hpp"
#include "support/resume_server.hpp"
#include "updater/update_download.hpp"

namespace ql::updater {
namespace {

using namespace test::resume;

// Calls one after another, with a client each and the updater's among them, use one connection.
TEST_F(ResumeTest, CallsShareOneConnectionPerHost) {
  std::vector<std::string> urls{file_url(""), file_url(""), file_url("")};
  std::vector<std::uint64_t> events;
  ASSERT_TRUE(download(urls[0], events).has_value());
  // The updater's download sits between two runtime downloads, so a connection of its own would
  // show up as a second number in the set. It gets no progress callback.
  ASSERT_TRUE(download_update_archive({.url = urls[1], .retry = test::kQuickRetry}, nullptr).has_value());
  ASSERT_TRUE(download(urls[2], events).has_value());
  std::set<int> connections;
  for (const auto& url : urls)
    for (const auto& entry : log_of(url)) connections.insert(entry["connection"].get<int>());
  EXPECT_EQ(connections.size(), 1u);
}

// Gives the updater's cases a suite name of their own while keeping the inherited server and
// helpers.
class UpdateArchiveResumeTest : public ResumeTest {};

TEST_F(UpdateArchiveResumeTest, ResumesWithinTheCallAndReportsEachByteOnce) {
  auto [many_drops, rising] = drops(12, 70000, kModified);
  // Each row gives the server's faults, the validator it sends and the requests expected in
  // return, as pairs of range and validator. With `drop:50000,drop:50000` and an ETag, the
  // requests ask for the whole file, then from byte 50000, then from 100000. With no validator the
  // second request asks for the whole file again, as nothing could prove the file unchanged.
  const Case cases[] = {
      {many_drops, "lm", rising, "", 0, false, 1000000},
      {"drop:50000,drop:50000", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"bytes=100000-", kEtag}}},
      {"drop:50000,bare206", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}},
      {"drop:50000,change206", "lm", {{"", ""}, {"bytes=50000-", kModified}, {"", ""}}, "", 1},
      {"drop:50000,overlong", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}},
      {"stall:30000,stall:0", "etag", {{"", ""}}, "Updater error: no data received for 1000 ms"},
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
    std::string url = file_url(c.faults, c.validator, c.size);
    std::uint64_t reported = 0;
    bool lengths_whole = true;
    auto body = download_update_archive(
        {.url = url, .retry = test::kQuickRetry, .low_speed_time = std::chrono::milliseconds(1500)},
        [&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
          reported += chunk;
          // A resumed answer carries only the rest of the file, so its own length would be too
          // small; one wrong report clears the flag for good.
          lengths_whole = lengths_whole && length == c.size;
        });
    // Requests are checked before the outcome, so failing cases also prove how often the server
    // was asked.
    expect_requests(requests_of(url), c.requests);
    if (!c.failure.empty()) {
      ASSERT_FALSE(body.has_value());
      EXPECT_EQ(body.error(), c.failure);
      continue;
    }
    ASSERT_TRUE(body.has_value()) << body.error();
    auto expected = server_file(c.size, c.version);
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole archive.
    EXPECT_TRUE(std::string(body->begin(), body->end()) == expected) << "archive differs from the server's";
    // Bytes fetched before a restart must not be counted twice, even where the file is fetched
    // again from its start.
    EXPECT_EQ(reported, c.size);
    EXPECT_TRUE(lengths_whole) << "the whole archive's length, also for a resumed part";
  }
}

}  // namespace
}  // namespace ql::updater
