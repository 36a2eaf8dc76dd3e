#include "updater/update_download.hpp"

#include <algorithm>

#include "downloader/http_client.hpp"
#include "downloader/resume.hpp"
#include "updater/user_agent_and_error_prefix.hpp"

namespace ql::updater {

namespace {

constexpr long kMaxRedirects = 5;

std::string size_error_text(std::uint64_t limit) {
  return std::string(kHostErrorPrefix) + "the update archive is larger than the limit of " + std::to_string(limit) +
         " bytes";
}

// What the handlers saw across the call's attempts; the reason a transfer was cut short is known only here.
struct Transfer {
  std::vector<unsigned char> body;
  std::optional<std::uint64_t> total;            // the whole archive's length, when announced
  std::optional<downloader::ResumePoint> held;   // the body's version, when a range can continue it
  std::optional<downloader::ResumePoint> asked;  // what this attempt asked to resume
  std::uint64_t reported = 0;                    // bytes already passed to the progress callback
  long status = 0;
  bool too_large = false;
  bool unfitting = false;
  bool overlong = false;  // more bytes than the answer named
};

downloader::Handlers make_handlers(Transfer& transfer, std::uint64_t limit, const ProgressCallback& on_progress) {
  downloader::Handlers handlers;
  handlers.on_head = [&transfer, limit](const downloader::ResponseHead& head) {
    transfer.status = head.status;
    if (!downloader::is_success_status(head.status)) return false;
    switch (downloader::range_answer(head, transfer.asked)) {
      case downloader::RangeAnswer::unfitting: transfer.unfitting = true; return false;
      case downloader::RangeAnswer::continues: return true;
      case downloader::RangeAnswer::whole: break;
    }
    transfer.body.clear();
    transfer.total = head.content_length;
    auto validator = downloader::validator_of(head);
    transfer.held.reset();
    if (head.content_length && !validator.empty())
      transfer.held = downloader::ResumePoint{0, *head.content_length, validator};
    if (head.content_length && *head.content_length > limit) {
      transfer.too_large = true;
      return false;
    }
    // One allocation of the announced size: growing by doubling would need up to twice the memory.
    if (head.content_length) transfer.body.reserve(static_cast<std::size_t>(*head.content_length));
    return true;
  };
  handlers.on_chunk = [&transfer, limit, &on_progress](std::span<const char> chunk) {
    if (transfer.body.size() + chunk.size() > limit) {
      transfer.too_large = true;
      return false;
    }
    if (transfer.total && chunk.size() > *transfer.total - transfer.body.size()) {
      transfer.overlong = true;
      return false;
    }
    transfer.body.insert(transfer.body.end(), chunk.begin(), chunk.end());
    // A body that started over reports nothing until it passes what was reported before.
    if (transfer.body.size() > transfer.reported) {
      if (on_progress) on_progress(transfer.body.size() - transfer.reported, transfer.total);
      transfer.reported = transfer.body.size();
    }
    return true;
  };
  return handlers;
}

// One attempt's outcome, and its failure text when it failed.
downloader::AttemptEnd attempt_outcome(const Transfer& transfer,
                                       const std::expected<downloader::ResponseHead, downloader::Failure>& outcome,
                                       std::uint64_t limit) {
  auto failed = [](std::string text, bool retryable, bool unreachable = false) {
    return downloader::AttemptEnd{.outcome = {.retryable = retryable, .unreachable = unreachable},
                                  .failure = std::move(text)};
  };
  if (transfer.too_large) return failed(size_error_text(limit), false);
  if (transfer.unfitting)
    return failed(std::string(kHostErrorPrefix) + "the server's partial answer does not continue the update archive",
                  true);
  if (transfer.overlong)
    return failed(std::string(kHostErrorPrefix) + "the server sent more of the update archive than it announced", true);
  if (!outcome)
    return failed(kHostErrorPrefix + outcome.error().message, outcome.error().transient, outcome.error().unreachable);
  if (!downloader::is_success_status(transfer.status))
    return failed(status_error_text(transfer.status), downloader::worth_retrying(transfer.status));
  if (transfer.total && transfer.body.size() < *transfer.total)
    return failed(std::string(kHostErrorPrefix) + "the update archive ended early", true);
  return {.outcome = {.done = true}, .failure = {}};
}

}  // namespace

std::string status_error_text(long status) {
  auto phrase = downloader::reason_phrase(status);
  if (phrase.empty()) phrase = "<unknown status code>";
  return "Network error: Download request failed with status: " + std::to_string(status) + " " + phrase;
}

Result<std::vector<unsigned char>> download_update_archive(const DownloadRequest& request,
                                                           const ProgressCallback& on_progress) {
  downloader::ClientOptions options;
  options.user_agent = request.user_agent;
  options.accept = "application/octet-stream";
  options.max_redirects = kMaxRedirects;
  options.low_speed_time = request.low_speed_time;
  options.extra_headers = downloader::without_accept(request.headers);
  downloader::Client client(std::move(options));
  Transfer transfer;
  downloader::RetryLoop attempts(request.retry);
  auto handlers = make_handlers(transfer, request.max_size, on_progress);
  auto on_chunk = std::move(handlers.on_chunk);
  handlers.on_chunk = [&](std::span<const char> chunk) {
    bool more = on_chunk(chunk);
    attempts.reached(transfer.body.size());
    return more;
  };
  while (true) {
    // What arrived stays in memory: a broken transfer asks only for the rest.
    std::vector<downloader::Header> range;
    transfer.asked.reset();
    if (transfer.held && !transfer.body.empty()) {
      downloader::ResumePoint point = *transfer.held;
      point.offset = transfer.body.size();
      range = downloader::range_request(point);
      transfer.asked.emplace(std::move(point));
    }
    transfer.status = 0;
    transfer.unfitting = transfer.overlong = false;
    downloader::AttemptEnd end =
        attempt_outcome(transfer, client.get(request.url, handlers, range, attempts.quiet()), request.max_size);
    if (end.outcome.done) return std::move(transfer.body);
    // An answer that broke its word leaves nothing to go on from: the next one is asked whole.
    if (transfer.unfitting || transfer.overlong) transfer.held.reset();
    if (!attempts.again(end.outcome)) return fail(std::move(end.failure));
  }
}

}  // namespace ql::updater
