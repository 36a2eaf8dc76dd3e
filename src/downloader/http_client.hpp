#pragma once
// The HTTP client: TLS 1.3 only, server certificates checked against the roots compiled into the
// program (or the system trust store a distribution build names), proxies from the environment.
// Redirects are followed to https addresses only: a plain-http hop would hand the body to anyone on
// the path. Every Client of the process shares open connections, TLS sessions and name lookups, so a
// request to a host already talked to costs neither a connect nor a handshake.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::downloader {

// One header, request or response, as (name, value).
using Header = std::pair<std::string, std::string>;

struct ClientOptions {
  std::string user_agent;
  std::string accept = "*/*";
  long max_redirects = 10;
  std::vector<Header> extra_headers;
  std::chrono::milliseconds connect_timeout{30000};  // zero: no limit
  std::chrono::milliseconds stall_timeout{60000};    // no body byte for this long fails; zero: no limit
  std::chrono::milliseconds total_timeout{0};        // the whole transfer, connection included; zero: no limit
  // A transfer that averages fewer than low_speed_limit body bytes a second over low_speed_time
  // fails, so a trickle that keeps the stall rule quiet still ends. Zero time: no limit.
  std::uint64_t low_speed_limit = 1024;
  std::chrono::milliseconds low_speed_time{60000};
  std::size_t receive_buffer = 0;  // zero: libcurl's default
  // Body bytes that arrive together are handed on in blocks of up to this size; zero: each
  // block as libcurl reads it (at most one TLS record or HTTP/2 frame).
  std::size_t chunk_size = 0;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // absent, or not a plain decimal: none
  std::vector<Header> headers;                  // of the final response, names lower-case
};

enum class FailureStage {
  request,            // the request could not be made or its headers not received
  body,               // the body broke off (connection lost, shorter than announced, stalled)
  aborted,            // a handler asked to stop
  insecure_redirect,  // a redirect named a target that is not https
};

struct Failure {
  FailureStage stage;
  std::string message;     // libcurl's own text
  bool transient = false;  // the network failed on the way (reset, timeout, resolution): another try may succeed
  bool unreachable =
      false;  // the host was never reached: its name did not resolve, or connecting was refused or had no route
};

// A limit on quiet that spans several requests: the request fails once `limit` has passed since
// `since`, or since its last body byte when that came later; connecting and waiting for the head
// count too.
struct QuietLimit {
  std::chrono::steady_clock::time_point since;
  std::chrono::milliseconds limit;
};

struct Handlers {
  // Called once with the final response's head; false ends the transfer without reading the body
  // (the request then succeeds).
  std::function<bool(const ResponseHead&)> on_head;
  // Called for each block of body bytes; false aborts with FailureStage::aborted.
  std::function<bool(std::span<const char>)> on_chunk;
};

class Client {
 public:
  explicit Client(ClientOptions options);
  // One GET of `url` with `headers` beyond the client's; the final response's
  // head, or where it failed. A `quiet` limit takes the place of the options' stall_timeout.
  std::expected<ResponseHead, Failure> get(const std::string& url, const Handlers& handlers,
                                           const std::vector<Header>& headers = {},
                                           std::optional<QuietLimit> quiet = {});

 private:
  ClientOptions m_options;
};

// "Not Found" for 404; empty for a code without a standard phrase.
std::string reason_phrase(long status);

// Whether `status` is a success: 200 to 299.
constexpr bool is_success_status(long status) { return status >= 200 && status <= 299; }

// Whether a request header is an Accept header: its name is "Accept", in any letter case.
bool is_accept_header(const Header& header);

// `headers` without their Accept headers, the rest in order: for a request that sets its own
// Accept, so that one given along with the extra headers cannot add a second.
inline std::vector<Header> without_accept(std::vector<Header> headers) {
  std::erase_if(headers, [](const Header& header) { return is_accept_header(header); });
  return headers;
}

}  // namespace ql::downloader
