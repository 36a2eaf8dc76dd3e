/*
 * Checks updates against a scripted transport in place of the network. A test maps final URLs to
 * answers, runs check_for_update on a value made by options(), then compares the returned update
 * or error text with what is expected and looks at the recorded requests. The steps that build a
 * URL and find the bundle path are also called directly, with tables of inputs and results.
 * Answers must be scripted before the check runs, and the transport object must outlive the
 * function it hands out.
 */
#include "updater/check.hpp"

#include <gtest/gtest.h>

#include <map>

#include "build_settings.hpp"

namespace ql::updater {
namespace {

using namespace std::chrono_literals;

// Taken from the machine that runs the test, so an expected URL that contains the architecture
// holds on any host.
const std::string kArch = machine_architecture();

// Answers by URL from a script and records every request; unknown URLs fail in transport.
struct ScriptedTransport {
  // Keyed by the URL as it is sent, after decoding and substitution, so a wrongly built URL shows
  // up as a transport failure.
  std::map<std::string, Result<UpdateResponse>> answers;
  std::vector<UpdateRequest> requests;

  // The returned function captures this, so the struct must not be moved or destroyed while a
  // check can still call it.
  Transport get() {
    return [this](const UpdateRequest& request) -> Result<UpdateResponse> {
      // Recorded before the lookup, so a request that then fails in transport is counted too.
      requests.push_back(request);
      auto it = answers.find(request.url);
      return it == answers.end() ? fail("Could not connect to server") : it->second;
    };
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.url);
    return out;
  }
};

UpdateResponse ok(std::string body) { return {200, std::move(body)}; }

// The flat form of an answer, with url and signature beside the version instead of under
// platforms. 3.4.2 is greater than the 3.4.1 set by options(), so a check that reads this offers
// an update.
const std::string kGreater = R"({"version": "3.4.2", "url": "https://h/new.tar.gz", "signature": "c2ln"})";

CheckOptions options(std::vector<std::string> endpoints) {
  return {.endpoints = std::move(endpoints),
          .current_version = "3.4.1",
          .user_agent = user_agent_for(QUILLORE_VERSION_TEXT),
          .executable = "/opt/quillore/quillore-loader"};
}

// Decoding covers the braces as well: %7B%7B becomes {{, which the later substitution can then
// find. Bytes that are not valid UTF-8 become U+FFFD (EF BF BD). FF gives one and the unfinished
// E2 82 gives one, while ED A0 80 gives three, since A0 may not follow ED and each byte is
// replaced by itself. A % without two hex digits stays as it is.
TEST(UpdateCheckPrepare, PercentDecodesTheWholeEndpoint) {
  struct Case {
    const char* stored;
    const char* prepared;
  } cases[] = {
      {"https://h/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D",
       "https://h/update/{{target}}/{{current_version}}"},
      {"https://h/%41%2f%3F%25", "https://h/A/?%"},
      {"https://h/%e2%82%ac", "https://h/\xE2\x82\xAC"},
      {"https://h/%FF%E2%82x", "https://h/\xEF\xBF\xBD\xEF\xBF\xBDx"},            // lone byte; cut-off sequence
      {"https://h/%ED%A0%80", "https://h/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // no surrogates
      {"https://h/%zz%4", "https://h/%zz%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare_endpoint(c.stored), c.prepared) << c.stored;
}

TEST(UpdateCheckPrepare, SubstitutesInOrderAndEncodesTheVersion) {
  // The version is passed in already encoded and goes in unchanged at both places; encoding it
  // again would turn %2B into %252B.
  EXPECT_EQ(endpoint_url("https://h/{{target}}/{{arch}}/{{current_version}}/{{current_version}}", "3.4.1%2B7", "linux",
                         "x86_64"),
            "https://h/linux/x86_64/3.4.1%2B7/3.4.1%2B7");
  // The target is put in before the architecture, so an override may itself name {{arch}}.
  EXPECT_EQ(endpoint_url("https://h/{{target}}", "1.0.0", "custom-{{arch}}", "arm64"), "https://h/custom-arm64");
}

// Normally the bundle is the directory of the executable. When that directory contains
// Contents/MacOS, the result lies two levels above it: for the .app path that is the .app itself,
// and for .../Contents/MacOS/bin it is .../Contents, so the match need not be at the end of the
// path.
TEST(UpdateCheckPrepare, BundlePathRule) {
  struct Case {
    const char* executable;
    const char* bundle;
  } cases[] = {
      {"/opt/quillore/quillore-loader", "/opt/quillore"},
      {"/Applications/Quillore Loader.app/Contents/MacOS/quillore-loader", "/Applications/Quillore Loader.app"},
      {"/home/u/x/Contents/MacOS/bin/q", "/home/u/x/Contents"},
  };
  for (const auto& c : cases) EXPECT_EQ(bundle_path_for(c.executable), c.bundle) << c.executable;
}

TEST(UpdateCheck, SendsOneRequestWithTheCheckSettings) {
  ScriptedTransport t;
  // The check has to produce exactly this key: the braces are decoded, the + of 3.4.1+7 is sent as
  // %2B, and {{arch}}, stored without encoding, is filled in as well.
  t.answers.emplace("https://h/update/linux/3.4.1%2B7/" + kArch, ok(kGreater));
  CheckOptions o = options({"https://h/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D/{{arch}}"});
  o.current_version = "3.4.1+7";
  o.headers = {{"X-Channel", "beta"}, {"accept", "text/html"}};
  o.time_limit = 5s;
  auto update = check_for_update(o, t.get());
  // An ASSERT, because the lines below dereference update and must not run on an error.
  ASSERT_TRUE(update) << update.error();
  ASSERT_EQ(t.requests.size(), 1u);
  const UpdateRequest& r = t.requests[0];
  // The lower-case accept is replaced whatever its case, so the check asks for JSON even if the
  // caller wanted something else. Other headers keep their place.
  EXPECT_EQ(r.headers, (std::vector<Header>{{"X-Channel", "beta"}, {"Accept", "application/json"}}));
  EXPECT_EQ(r.user_agent, std::string("quillore-updater/") + QUILLORE_VERSION_TEXT);
  // Neither options() nor this test sets the redirect limit or these two timeouts; only the time
  // limit below is the caller's.
  EXPECT_EQ(r.max_redirects, 10);
  EXPECT_EQ(r.connect_timeout, 10s);
  EXPECT_EQ(r.stall_timeout, 30s);
  EXPECT_EQ(r.time_limit, 5s);
  // The update carries the caller's headers without any Accept, neither the caller's nor the one
  // used for the check.
  EXPECT_EQ(update->headers, (std::vector<Header>{{"X-Channel", "beta"}}));
  EXPECT_EQ(update->time_limit, 5s);
}

TEST(UpdateCheck, PendingUpdateFields) {
  ScriptedTransport t;
  t.answers.emplace("https://h/linux", ok(R"({"version": "v3.4.2", "notes": "N", "pub_date": "2020-06-22T19:25:57Z",
                                               "url": "https://h/new.tar.gz", "signature": "c2ln"})"));
  CheckOptions o = options({"https://h/{{target}}"});
  o.executable = "/Applications/Q.app/Contents/MacOS/q";
  auto update = check_for_update(o, t.get());
  ASSERT_TRUE(update) << update.error();
  EXPECT_TRUE(update->should_install);
  // The leading v of the server's version is dropped.
  EXPECT_EQ(update->version, "3.4.2");
  EXPECT_EQ(update->current_version, "3.4.1");
  ASSERT_TRUE(update->date);
  // A date without a fraction is written with .0, and Z becomes a full zero offset.
  EXPECT_EQ(format_notice_date(*update->date), "2020-06-22 19:25:57.0 +00:00:00");
  EXPECT_EQ(update->notes, "N");
  EXPECT_EQ(update->download_url, "https://h/new.tar.gz");
  EXPECT_EQ(update->signature, "c2ln");
  EXPECT_EQ(update->target, "linux");
  EXPECT_EQ(update->bundle_path, "/Applications/Q.app");
  EXPECT_FALSE(update->time_limit);
  EXPECT_TRUE(update->headers.empty());
}

// The override is used as it stands, without an architecture added, both in the URL and as the key
// looked up under platforms.
TEST(UpdateCheck, TargetOverrideIsAlsoThePlatformKey) {
  ScriptedTransport t;
  t.answers.emplace("https://h/special", ok(R"({"version": "3.4.2", "platforms": {
      "special": {"url": "https://h/s.tar.gz", "signature": "cw=="}}})"));
  CheckOptions o = options({"https://h/{{target}}"});
  o.target_override = "special";
  auto update = check_for_update(o, t.get());
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->target, "special");
  EXPECT_EQ(update->download_url, "https://h/s.tar.gz");
}

// Transport failures and statuses outside 2xx move on to the next endpoint. A 204, a readable
// release or text that is not JSON ends the loop. JSON that is no valid release is remembered
// while the loop goes on, and its error is reported if no later endpoint gives a release; a later
// 404 does not displace it.
TEST(UpdateCheck, EndpointLoopRules) {
  const std::string missing_version = R"({"notes": "x"})";
  const std::string bad_date = R"({"version": "3.4.2", "pub_date": "yesterday"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Result<UpdateResponse>>> answers;  // endpoint i is https://h/<i>
    std::string outcome;                                                  // error text, or the version offered
    // Shows where the loop stopped: in the 204 row it is 1, although endpoint 1 would have offered
    // 3.4.2.
    std::size_t requests;
  } cases[] = {
      {"transport failure and 500 are skipped",
       {{"0", fail("refused")}, {"1", UpdateResponse{500, ""}}, {"2", ok(kGreater)}},
       "3.4.2",
       3},
      {"204 ends the loop", {{"0", UpdateResponse{204, ""}}, {"1", ok(kGreater)}}, "No updates available", 1},
      {"2xx other than 200 is read", {{"0", UpdateResponse{203, kGreater}}}, "3.4.2", 1},
      {"3xx is skipped",
       {{"0", UpdateResponse{304, kGreater}}},
       "Could not fetch a valid release JSON from the remote",
       1},
      {"unreadable then readable forgets", {{"0", ok(missing_version)}, {"1", ok(kGreater)}}, "3.4.2", 2},
      {"unreadable then failure remembers",
       {{"0", ok(missing_version)}, {"1", UpdateResponse{404, ""}}},
       "JSON error: missing field `version`",
       2},
      {"the last unreadable answer is remembered",
       {{"0", ok(missing_version)}, {"1", ok(bad_date)}},
       "JSON error: invalid value for `pub_date`: expected the year as 4 digits, found `y`",
       2},
      {"non-JSON ends the loop",
       {{"0", ok("<html>")}, {"1", ok(kGreater)}},
       "Updater error: parse error at line 1, column 1: syntax error while parsing value - invalid literal; last "
       "read: '<'",
       1},
      {"all failing",
       {{"0", fail("refused")}, {"1", UpdateResponse{404, ""}}},
       "Could not fetch a valid release JSON from the remote",
       2},
  };
  for (const auto& c : cases) {
    ScriptedTransport t;
    std::vector<std::string> endpoints;
    for (const auto& [path, answer] : c.answers) {
      endpoints.push_back("https://h/" + path);
      t.answers.emplace("https://h/" + path, answer);
    }
    auto update = check_for_update(options(endpoints), t.get());
    EXPECT_EQ(update ? update->version : update.error(), c.outcome) << c.name;
    EXPECT_EQ(t.requests.size(), c.requests) << c.name;
  }
}

TEST(UpdateCheck, InvalidRequestUrlEndsTheCheckUnsent) {
  ScriptedTransport t;
  t.answers.emplace("https://h/ok", ok(kGreater));
  // Unlike a transport failure, a URL that cannot be requested is not skipped, so the good second
  // endpoint is not tried.
  auto update = check_for_update(options({"not a url", "https://h/ok"}), t.get());
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "Updater error: `not a url` is not an absolute URL (Bad scheme)");
  EXPECT_TRUE(t.requests.empty());
}

TEST(UpdateCheck, PreparationFailures) {
  ScriptedTransport t;
  auto empty = check_for_update(options({}), t.get());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Unable to prepare the updater: Unable to check update, `url` is required.");
  CheckOptions o = options({"https://h/x"});
  o.current_version = "3.4";
  auto bad_version = check_for_update(o, t.get());
  ASSERT_FALSE(bad_version);
  EXPECT_EQ(bad_version.error(),
            "Unable to prepare the updater: invalid version `3.4`: expected `.` after the minor version number, found "
            "the end of the text");
  // Covers both checks above, as they share the transport: each fails before anything is sent.
  EXPECT_TRUE(t.requests.empty());
}

TEST(UpdateCheck, RunningExecutableGivesTheBundlePath) {
  ScriptedTransport t;
  t.answers.emplace("https://h/x", ok(kGreater));
  CheckOptions o = options({"https://h/x"});
  // On Linux this link names the running test binary, so the rule is tried on a real path. The
  // expected value is its plain directory, which holds as long as the build directory has no
  // Contents/MacOS in it.
  o.executable = std::filesystem::read_symlink("/proc/self/exe");
  auto update = check_for_update(o, t.get());
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->bundle_path, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace ql::updater
