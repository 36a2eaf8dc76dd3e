/*
 * Performs one update-check request over HTTP and returns its status and body. The request is
 * translated into client options, then a client made for that call runs the transfer while two
 * handlers collect the result and watch an optional overall deadline. A failed transfer or a
 * missed deadline becomes an error; any other status is left for the caller to judge.
 */
#include "updater/transport.hpp"

#include <strings.h>

#include "downloader/http_client.hpp"

namespace ql::updater {

namespace {

using Clock = std::chrono::steady_clock;

http::ClientOptions client_options(const UpdateRequest& request) {
  http::ClientOptions options;
  options.user_agent = request.user_agent;
  options.max_redirects = request.max_redirects;
  options.connect_timeout = request.connect_timeout;
  options.stall_timeout = request.stall_timeout;
  // Connecting may not use more than the whole time budget: a 30 s connect timeout with a 10 s
  // limit becomes 10 s.
  if (request.time_limit) options.connect_timeout = std::min(options.connect_timeout, *request.time_limit);
  for (const auto& [name, value] : request.headers) {
    // Header names are case-insensitive, so "accept" also lands in the dedicated option instead of
    // being added as an extra header.
    if (strcasecmp(name.c_str(), "Accept") == 0)
      options.accept = value;
    else if (strcasecmp(name.c_str(), "User-Agent") != 0)  // the agent token wins
      options.extra_headers.push_back(name + ": " + value);
  }
  return options;
}

Result<UpdateResponse> send(const UpdateRequest& request) {
  http::Client client(client_options(request));
  UpdateResponse response;
  std::optional<Clock::time_point> deadline;
  if (request.time_limit) deadline = Clock::now() + *request.time_limit;
  auto in_time = [&] { return !deadline || Clock::now() < *deadline; };
  http::Handlers handlers{
      .on_head =
          [&](const http::ResponseHead& head) {
            response.status = head.status;
            // Only a 2xx body is ever read.
            return head.status >= 200 && head.status <= 299 && in_time();
          },
      .on_chunk =
          [&](std::span<const char> chunk) {
            response.body.append(chunk.data(), chunk.size());
            return in_time();
          },
  };
  auto head = client.get(request.url, handlers);
  if (!head) return fail(head.error().message);
  // A handler that stops on the deadline records no reason. The steady clock never runs backwards,
  // so this second check still sees the lateness and a cut-off body is not returned as a success.
  if (!in_time()) return fail("the update check took longer than its time limit");
  response.status = head->status;
  return response;
}

}  // namespace

Transport https_transport() { return send; }

}  // namespace ql::updater
