#include "updater/transport.hpp"

#include <strings.h>

#include <algorithm>

#include "downloader/http_client.hpp"

namespace ql::updater {

namespace {

using Clock = std::chrono::steady_clock;

// The time the whole answer may take: the deadline, or the request's own shorter limit.
std::chrono::milliseconds answer_time(const UpdateRequest& request) {
  return request.time_limit ? std::min(request.answer_deadline, *request.time_limit) : request.answer_deadline;
}

downloader::ClientOptions client_options(const UpdateRequest& request) {
  downloader::ClientOptions options;
  options.user_agent = request.user_agent;
  options.max_redirects = request.max_redirects;
  options.connect_timeout = request.connect_timeout;
  options.stall_timeout = request.stall_timeout;
  options.connect_timeout = std::min(options.connect_timeout, answer_time(request));
  // A hard cut as well: a server that goes quiet mid-answer is not waited for past the deadline.
  options.total_timeout = answer_time(request);
  for (const auto& header : request.headers) {
    const auto& [name, value] = header;
    if (downloader::is_accept_header(header))
      options.accept = value;
    else if (strcasecmp(name.c_str(), "User-Agent") != 0)  // the agent token wins
      options.extra_headers.push_back(header);
  }
  return options;
}

Result<UpdateResponse> send(const UpdateRequest& request) {
  downloader::Client client(client_options(request));
  UpdateResponse response;
  // Checked as each part of the answer arrives, and enforced by the client's own timeout.
  const auto deadline = Clock::now() + answer_time(request);
  auto in_time = [&] { return Clock::now() < deadline; };
  auto too_large = [&](std::uint64_t size) {
    if (size <= request.max_body) return false;
    response.body.clear();
    response.body_too_large = true;
    return true;
  };
  downloader::Handlers handlers{
      .on_head =
          [&](const downloader::ResponseHead& head) {
            response.status = head.status;
            // Only a 2xx body is ever read, and one announced as too large is not.
            return downloader::is_success_status(head.status) && in_time() &&
                   !(head.content_length && too_large(*head.content_length));
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            if (too_large(response.body.size() + chunk.size())) return false;
            response.body.append(chunk.data(), chunk.size());
            return in_time();
          },
  };
  auto head = client.get(request.url, handlers);
  if (response.body_too_large) return response;
  if (!in_time()) return fail("the update check took longer than its time limit");
  if (!head) return fail(head.error().message);
  response.status = head->status;
  return response;
}

}  // namespace

Transport https_transport() { return send; }

}  // namespace ql::updater
