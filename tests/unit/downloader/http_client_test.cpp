/*
 * Runs Client against a test server process and checks what reaches the caller: the response head,
 * the body bytes and, on failure, the stage where it happened. Most tests go through get(), which
 * makes a fresh Client, gathers what the handlers receive in a Recorded and passes on the client's
 * own result, so both views can be compared. With the HttpClientTest fixture each test has its own
 * server, and the path of the URL picks how that server behaves. The TLS tests start servers with
 * other settings, and the tests at the end call plain helper functions without a server.
 */
#include "downloader/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/download_fixture.hpp"

namespace ql::downloader {
namespace {

using test::NoProxyEnv;
using test::ScopedEnv;

ClientOptions test_options() {
  ClientOptions options;
  options.user_agent = "QlTest/1";
  options.stall_timeout = std::chrono::milliseconds(5000);
  return options;
}

// The heads are kept in a list, not a single slot, so a test can tell a handler that ran once from
// one that ran twice or not at all.
struct Recorded {
  std::vector<ResponseHead> heads;
  std::string body;
};

// The handlers capture by reference, which works because they are used only while this call runs.
// They append to seen, so a Recorded used for two calls would mix both results. read_body becomes
// the return value of on_head: false declines the body.
std::expected<ResponseHead, Failure> get(const std::string& url, Recorded& seen, bool read_body = true,
                                         ClientOptions options = test_options()) {
  Client client(std::move(options));
  return client.get(url, {.on_head =
                              [&](const ResponseHead& head) {
                                seen.heads.push_back(head);
                                return read_body;
                              },
                          .on_chunk =
                              [&](std::span<const char> bytes) {
                                seen.body.append(bytes.data(), bytes.size());
                                return true;
                              }});
}

class HttpClientTest : public testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so this one is in place
  // before the server process starts and outlasts it.
  NoProxyEnv m_no_proxy;
  std::unique_ptr<test::ServerProcess> m_server = test::start_download_server();
  std::string url(const std::string& path) const { return m_server->base_url() + path; }
};

TEST_F(HttpClientTest, HeadIsReportedOnceForTheFinalResponseAfterRedirects) {
  Recorded seen;
  auto result = get(url("/redirect/3"), seen);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // An assertion rather than an expectation, since heads[0] is read next. None of the redirect
  // answers may show up here, and the length 7 is that of "arrived", the final body.
  ASSERT_EQ(seen.heads.size(), 1u);
  EXPECT_EQ(seen.heads[0].status, 200);
  EXPECT_EQ(seen.heads[0].content_length, 7u);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(seen.body, "arrived");
}

// A 404 still yields a value and its whole body is delivered. Callers therefore have to look at
// the status themselves; a result with a value only means that the transfer worked.
TEST_F(HttpClientTest, ErrorStatusIsAHeadNotAFailure) {
  Recorded seen;
  auto result = get(url("/bytes/9?status=404"), seen);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->content_length, 9u);
  EXPECT_EQ(seen.body.size(), 9u);
}

TEST_F(HttpClientTest, ChunkedBodyHasNoLength) {
  Recorded seen;
  auto result = get(url("/chunked"), seen);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // An unknown length is nullopt, not 0, so it cannot be mistaken for an empty body.
  EXPECT_EQ(result->content_length, std::nullopt);
  EXPECT_EQ(seen.body, "hello world");
}

TEST_F(HttpClientTest, DecliningTheHeadEndsTheTransferWithoutBody) {
  Recorded seen;
  // Returning false from on_head is a normal end: the result has a value and still carries the
  // announced length. Returning false from on_chunk, by contrast, gives a failure with stage
  // aborted.
  auto result = get(url("/bytes/5000"), seen, false);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->content_length, 5000u);
  EXPECT_EQ(seen.heads.size(), 1u);
  EXPECT_EQ(seen.body, "");
}

TEST_F(HttpClientTest, FailuresNameTheStage) {
  struct Case {
    std::string path;
    FailureStage stage;
    // Tells the stages apart from the handler's side: a request failure comes before any head was
    // reported, a body failure after exactly one.
    std::size_t heads;
    bool unreachable = false;  // the host itself was never reached
  } cases[] = {
      {"/redirect/10", FailureStage::request, 0},  // max_redirects 9 below: one too many
      {"/drop", FailureStage::body, 1},
      {"/short", FailureStage::body, 1},
      {"/stall", FailureStage::body, 1},
      {"/nonexistent-port", FailureStage::request, 0, true},
      {"/unresolvable", FailureStage::request, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Recorded seen;
    auto options = test_options();
    options.max_redirects = 9;
    // The last two paths are only labels, swapped here for full URLs. Port 1 on localhost is
    // expected to have no listener, and names under .invalid are reserved so that they never
    // resolve.
    std::string target = c.path == "/nonexistent-port" ? "https://localhost:1/"
                         : c.path == "/unresolvable"   ? "https://unresolvable.invalid/"
                                                       : url(c.path);
    auto result = get(target, seen, true, options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().stage, c.stage);
    EXPECT_EQ(result.error().unreachable, c.unreachable);
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(seen.heads.size(), c.heads);
  }
}

// The head handler's pause lets the whole body pile up; it is then handed on in full blocks,
// larger than one TLS record (16 KiB).
TEST_F(HttpClientTest, GathersBytesThatArrivedTogether) {
  auto options = test_options();
  // Four times the 16 KiB of a TLS record, so a block above 16384 bytes can only come from joining
  // several records.
  options.chunk_size = 65536;
  Client client(options);
  std::vector<std::size_t> sizes;
  std::string body;
  auto result = client.get(url("/bytes/200000"), {.on_head =
                                                      [](const ResponseHead&) {
                                                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                                                        return true;
                                                      },
                                                  .on_chunk =
                                                      [&](std::span<const char> bytes) {
                                                        sizes.push_back(bytes.size());
                                                        body.append(bytes.data(), bytes.size());
                                                        return true;
                                                      }});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(body.size(), 200000u);
  // The expected pattern starts again every 65536 bytes: index 65536 must hold 0, where a plain i
  // % 251 would give 25. The cast matters because values up to 250 do not fit a signed char.
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(static_cast<unsigned char>(body[i]), i % 65536 % 251) << i;
  // Only the largest block is tested, since the others may be smaller: 200000 bytes are three full
  // blocks of 65536 and a rest of 3392.
  EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 65536u);
  EXPECT_GT(*std::max_element(sizes.begin(), sizes.end()), 16384u);
}

TEST_F(HttpClientTest, RejectingAChunkAborts) {
  Client client(test_options());
  // on_head is left empty on purpose: without it the body must still be delivered, or on_chunk
  // would have nothing to reject.
  auto result = client.get(url("/bytes/10"), {.on_head = {}, .on_chunk = [](std::span<const char>) { return false; }});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, FailureStage::aborted);
}

TEST_F(HttpClientTest, HandlerExceptionReachesTheCaller) {
  Client client(test_options());
  // The return type has to be spelled out, because a lambda that only throws would be deduced to
  // return void.
  Handlers throwing{.on_head = {}, .on_chunk = [](std::span<const char>) -> bool { throw std::runtime_error("full"); }};
  EXPECT_THROW(client.get(url("/bytes/10"), throwing), std::runtime_error);
}

TEST_F(HttpClientTest, SendsItsHeadersAndNoAcceptEncoding) {
  Recorded seen;
  auto options = test_options();
  options.accept = "application/x-test";
  options.extra_headers = {{"X-Extra", "yes"}};
  auto result = get(url("/headers"), seen, true, options);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // The body of /headers lists the request headers it received, one to a line. Including the line
  // end in the search proves that the value is complete, not just a prefix.
  EXPECT_NE(seen.body.find("User-Agent: QlTest/1\n"), std::string::npos) << seen.body;
  EXPECT_NE(seen.body.find("Accept: application/x-test\n"), std::string::npos) << seen.body;
  EXPECT_EQ(seen.body.find("Accept: */*"), std::string::npos) << seen.body;  // replaced, not added to
  EXPECT_NE(seen.body.find("X-Extra: yes\n"), std::string::npos) << seen.body;
  EXPECT_EQ(seen.body.find("Accept-Encoding"), std::string::npos) << seen.body;
}

TEST(HttpClientTlsTest, Tls12OnlyServerFailsTheRequest) {
  NoProxyEnv no_proxy;
  auto server = test::start_download_server(test::Tls::v1_2_only);
  Recorded seen;
  auto result = get(server->base_url() + "/bytes/3", seen);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, FailureStage::request);
  // The handshake fails before any HTTP is exchanged, so no head can have been seen.
  EXPECT_TRUE(seen.heads.empty());
}

// A server whose CA is not compiled in stays untrusted even when the environment names that CA
// the way OpenSSL and the curl tool read it.
TEST(HttpClientTlsTest, TrustsOnlyTheCompiledInRoots) {
  NoProxyEnv no_proxy;
  test::TempDir keys;
  std::string make_ca =
      "bash '" + (test::source_dir() / "tools/make_test_ca.sh").string() + "' '" + keys.path().string() + "'";
  ASSERT_EQ(std::system(make_ca.c_str()), 0);
  auto server = test::start_download_server(test::Tls::v1_3, keys.path().string());
  std::string ca = (keys / "ca.pem").string();
  // Set after the server was started, so only the client side runs under these variables. They
  // last until the end of the test and thus cover the request below.
  ScopedEnv cert_file("SSL_CERT_FILE", ca), cert_dir("SSL_CERT_DIR", keys.path().string()),
      bundle("CURL_CA_BUNDLE", ca);
  Recorded seen;
  auto result = get(server->base_url() + "/bytes/3", seen);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().stage, FailureStage::request);
  // The stage alone would also fit a refused connection; the word in the message shows that the
  // certificate was the reason.
  EXPECT_NE(result.error().message.find("certificate"), std::string::npos) << result.error().message;
}

// A code without a known phrase, such as 599 or 0, gives an empty string, not a placeholder text.
TEST(ReasonPhraseTest, KnownAndUnknownCodes) {
  struct Case {
    long code;
    std::string phrase;
  } cases[] = {
      {200, "OK"}, {404, "Not Found"}, {500, "Internal Server Error"}, {418, "I'm a teapot"}, {302, "Found"}, {599, ""},
      {0, ""}};
  for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.code), c.phrase) << c.code;
}

TEST(SuccessStatusTest, OnlyTwoHundreds) {
  // Both edges are covered from each side, 199 and 200, 299 and 300; -200 shows that the sign
  // counts.
  const struct {
    long status;
    bool success;
  } cases[] = {{0, false},  {100, false}, {199, false}, {200, true},  {204, true},  {206, true},
               {299, true}, {300, false}, {304, false}, {404, false}, {-200, false}};
  for (const auto& c : cases) EXPECT_EQ(is_success_status(c.status), c.success) << c.status;
}

// The whole name is compared without regard to case, and the value plays no part, even when it is
// empty.
TEST(AcceptHeaderTest, NamedAcceptInAnyCase) {
  const struct {
    Header field;
    bool accept;
  } cases[] = {
      {{"Accept", "application/json"}, true},
      {{"accept", "*/*"}, true},
      {{"ACCEPT", ""}, true},
      {{"aCcEpT", "x"}, true},
      {{"Accept-Encoding", "gzip"}, false},
      {{"Accept-Language", "en"}, false},
      {{"Accep", "x"}, false},
      {{"X-Accept", "x"}, false},
      {{"Accept ", "x"}, false},  // "Accept " is another name
      {{"", "Accept"}, false},
      {{"User-Agent", "Accept"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_accept_header(c.field), c.accept) << c.field.first;
}

// Every Accept field goes, not just the first, while Accept-Encoding stays.
TEST(AcceptHeaderTest, WithoutAcceptKeepsTheRestInOrder) {
  EXPECT_EQ(without_accept({{"X-A", "1"}, {"ACCEPT", "a"}, {"accept", "b"}, {"Accept-Encoding", "c"}, {"X-B", "2"}}),
            (std::vector<Header>{{"X-A", "1"}, {"Accept-Encoding", "c"}, {"X-B", "2"}}));
  EXPECT_TRUE(without_accept({}).empty());
}

}  // namespace
}  // namespace ql::downloader
