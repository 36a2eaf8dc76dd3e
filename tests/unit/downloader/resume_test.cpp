// Downloads against a server that breaks each request its own way: what was fetched is resumed,
// a changed file starts over, and the file ends byte for byte the server's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include <sys/stat.h>

#include "downloader/download_to_file.hpp"
#include "support/download_fixture.hpp"
#include "support/resume_server.hpp"
#include "support/json.hpp"

namespace ql::downloader {
namespace {

namespace fs = std::filesystem;
using test::folder_entries;
using test::read_file;
using test::write_file;
using namespace test::resume;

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

TEST_F(ResumeTest, EachFaultEndsInTheServersFileOrItsFailure) {
  // Each drop brings 70000 new bytes: retried at once, never counted.
  auto [many_drops, rising] = drops(12, 70000, kEtag);
  const Case cases[] = {
      {many_drops, "etag", rising, "", 0, false, 1000000},
      {"drop:50000,drop:50000", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"bytes=100000-", kEtag}}},
      {"short:70000", "etag", {{"", ""}, {"bytes=70000-", kEtag}}},
      // One quiet budget for the call, connecting and waiting for the head included.
      {"stall:30000,stall:0,stall:0", "etag", {{"", ""}}, "Error while downloading file", 0, true},
      {"hang,hang,hang", "etag", {{"", ""}}, "Failed to GET from '{url}'"},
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
       {{"", ""}, {"", ""}, {"", ""}},
       "Server answered 500 Internal Server Error for '{url}'"},
      // A byte per connection is no progress: three such attempts end the call.
      {"drop:1,drop:1,drop:1,drop:1,drop:1",
       "etag",
       {{"", ""}, {"bytes=1-", kEtag}, {"bytes=2-", kEtag}},
       "Error while downloading file",
       0,
       true},
      // Answers that ignore If-Range: only one naming the held version is appended to.
      {"drop:50000,bare206", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}},
      {"drop:50000,bare206", "lm", {{"", ""}, {"bytes=50000-", kModified}, {"", ""}}},
      {"drop:50000,change206", "lm", {{"", ""}, {"bytes=50000-", kModified}, {"", ""}}, "", 1},
      {"drop:50000,change206", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}, "", 1},
      {"drop:50000,overlong", "etag", {{"", ""}, {"bytes=50000-", kEtag}, {"", ""}}},
      {"to-http", "etag", {{"", ""}}, "Failed to GET from '{url}': redirected to an address that is not https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults + " " + c.validator);
    fs::remove_all(m_dir.path());
    write_file(m_target, "old content");
    std::string url = file_url(c.faults, c.validator, c.size);
    std::vector<std::uint64_t> events;
    auto status = download(url, events);
    expect_requests(requests_of(url), c.requests);
    if (c.failure.empty()) {
      ASSERT_TRUE(status.has_value()) << status.error();
      EXPECT_TRUE(read_file(m_target) == server_file(c.size, c.version)) << "file differs from the server's";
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
  ASSERT_FALSE(download(url, first, test::kOneAttempt).has_value());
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
    ASSERT_FALSE(download(url, events, test::kOneAttempt).has_value());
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

// A link, a FIFO or a second name planted where the partial file or its state lie is never
// followed or written through: the call starts over with a file of its own.
TEST_F(ResumeTest, PlantedPartialFilesAreNeverWrittenThrough) {
  test::TempDir elsewhere;
  const fs::path other = elsewhere / "other";
  const struct Plant {
    const char* name;
    const char* planted;  // which of the two files
    std::function<void(const fs::path&)> plant;
  } plants[] = {
      {"hard link", ".launcher.jar.part", [&](const fs::path& at) { fs::create_hard_link(other, at); }},
      {"symbolic link", ".launcher.jar.part", [&](const fs::path& at) { fs::create_symlink(other, at); }},
      {"FIFO", ".launcher.jar.part.state", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.name);
    fs::remove_all(m_dir.path());
    fs::create_directories(m_dir.path());
    std::string url = file_url("drop:50000");
    std::vector<std::uint64_t> events;
    ASSERT_FALSE(download(url, events, test::kOneAttempt).has_value());
    // The planted file holds what the kept one held, so it would fit a resume.
    fs::remove(other);
    fs::copy_file(m_dir / p.planted, other);
    fs::remove(m_dir / p.planted);
    p.plant(m_dir / p.planted);
    const std::string before = read_file(other);
    ASSERT_TRUE(download(url, events).has_value());
    EXPECT_EQ(requests_of(url).back(), (Request{"", ""}));
    EXPECT_TRUE(read_file(m_target) == server_file(kSize));
    EXPECT_EQ(read_file(other), before) << "the file elsewhere changed";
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

// The policy's decisions, step by step: how many new bytes each attempt brought and how it ended.
TEST(RetryLoopTest, ProgressIsRetriedAtOnceAndOnlyAttemptsWithoutItCount) {
  using std::chrono::milliseconds;
  struct Step {
    std::uint64_t brought;
    AttemptOutcome outcome;
    bool again;
  };
  const AttemptOutcome failed{.retryable = true};
  const AttemptOutcome unreachable{.retryable = true, .unreachable = true};
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"progress never counts",
       {{65536, failed, true},
        {65536, failed, true},
        {65536, failed, true},
        {65536, failed, true},
        {65535, failed, true},
        {0, failed, true},
        {0, failed, false}}},
      {"progress starts the count again",
       {{0, failed, true},
        {0, failed, true},
        {65536, failed, true},
        {0, failed, true},
        {0, failed, true},
        {0, failed, false}}},
      {"a final failure", {{65536, {}, false}}},
      {"done", {{10, {.done = true}, false}}},
      {"a host never reached: one retry", {{0, unreachable, true}, {0, unreachable, false}}},
      {"a host that answered before", {{0, failed, true}, {0, unreachable, true}, {0, unreachable, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RetryLoop loop({.first_pause = milliseconds(0), .unreachable_pause = milliseconds(0)});
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      offset += c.steps[i].brought;
      loop.reached(offset);
      EXPECT_EQ(loop.again(c.steps[i].outcome), c.steps[i].again) << "step " << i;
    }
  }
}

// Bytes the call already held, or fetches again after starting over, are no news.
TEST(RetryLoopTest, OnlyBytesPastTheFurthestHeldAreNews) {
  RetryLoop loop({.first_pause = std::chrono::milliseconds(0)}, 500000);
  const AttemptOutcome failed{.retryable = true};
  loop.reached(400000);
  EXPECT_TRUE(loop.again(failed));
  loop.reached(500000 + 65535);
  EXPECT_TRUE(loop.again(failed));
  EXPECT_FALSE(loop.again(failed)) << "three attempts in a row brought less than 64 KiB each";
}

TEST(RetryLoopTest, OneQuietBudgetSpansTheAttempts) {
  using std::chrono::milliseconds;
  const RetryPolicy policy{.first_pause = milliseconds(0), .quiet_budget = milliseconds(50)};
  const AttemptOutcome failed{.retryable = true};
  RetryLoop quiet(policy);
  EXPECT_EQ(quiet.quiet().limit, milliseconds(50));
  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_FALSE(quiet.again(failed)) << "no byte for longer than the budget";

  RetryLoop news(policy);
  std::this_thread::sleep_for(milliseconds(60));
  auto before = news.quiet().since;
  news.reached(1);
  EXPECT_GT(news.quiet().since, before);
  EXPECT_TRUE(news.again(failed)) << "a new byte starts the budget again";

  RetryLoop short_of_pause({.first_pause = milliseconds(200), .quiet_budget = milliseconds(100)});
  EXPECT_FALSE(short_of_pause.again(failed)) << "the pause would outlast the budget";
}

}  // namespace
}  // namespace ql::downloader
