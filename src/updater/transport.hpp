#pragma once
// The one GET the update check sends, as a value, and the transport that carries it. Tests inject
// their own transport; the program uses the HTTPS client.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "downloader/http_client.hpp"
#include "support/result.hpp"

namespace ql::updater {

using downloader::Header;

// Bounds of one check's answer.
inline constexpr std::chrono::milliseconds kAnswerDeadline{60000};
inline constexpr std::size_t kMaxAnswerBody = 1 << 20;

struct UpdateRequest {
  std::string url;
  std::vector<Header> headers;  // Accept among them
  std::string user_agent;
  long max_redirects = 10;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds stall_timeout{30000};  // no body byte for this long fails
  // The whole answer, whatever the pace: a server that trickles cannot hold a check for ever.
  std::chrono::milliseconds answer_deadline = kAnswerDeadline;
  std::optional<std::chrono::milliseconds> time_limit;  // the whole request, when shorter
  std::size_t max_body = kMaxAnswerBody;                // bytes; reading stops after them
};

struct UpdateResponse {
  long status = 0;
  std::string body;             // read only for 2xx answers
  bool body_too_large = false;  // the body is longer than max_body; `body` holds none of it
};

// Sends `request`; the final response, or the transport failure's text.
using Transport = std::function<Result<UpdateResponse>(const UpdateRequest&)>;

// The transport over the program's HTTPS client (TLS 1.3, built-in roots).
Transport https_transport();

}  // namespace ql::updater
