/*
 * Downloads an update archive into memory under a size limit, reporting progress as chunks arrive.
 * The handlers write into a shared Transfer record that outlives the request, and the download
 * function reads it afterwards to choose the error: size first, then transport failure, then HTTP
 * status. The body is handed out only when none of these applies.
 */
#include "updater/update_download.hpp"

#include <algorithm>
#include <cctype>

#include "downloader/http_client.hpp"
#include "updater/agent.hpp"

namespace ql::updater {

namespace {

constexpr long kMaxRedirects = 5;

bool is_accept_header(const std::string& header) {
  constexpr std::string_view name = "accept:";
  if (header.size() < name.size()) return false;
  // Only the header's side is lowered, since `name` is lowercase already. The colon is part of the
  // match, so "Accept-Encoding: gzip" is not taken for an Accept header.
  return std::equal(name.begin(), name.end(), header.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

std::string size_error_text(std::uint64_t limit) {
  return std::string(kHostErrorPrefix) + "the update archive is larger than the limit of " + std::to_string(limit) +
         " bytes";
}

// What the handlers saw; the reason a transfer was cut short is known only here.
struct Transfer {
  std::vector<unsigned char> body;
  std::optional<std::uint64_t> content_length;
  long status = 0;
  bool too_large = false;
};

// The handlers keep references to `transfer` and `on_progress`, so both must live until the
// request ends.
http::Handlers make_handlers(Transfer& transfer, std::uint64_t limit, const ProgressCallback& on_progress) {
  http::Handlers handlers;
  handlers.on_head = [&transfer, limit](const http::ResponseHead& head) {
    transfer.status = head.status;
    transfer.content_length = head.content_length;
    if (head.status < 200 || head.status > 299) return false;
    // Refuses an oversized archive before any body is stored, and bounds the reserve below by
    // `limit`. A size equal to the limit is accepted.
    if (head.content_length && *head.content_length > limit) {
      transfer.too_large = true;
      return false;
    }
    // One allocation of the announced size: growing by doubling would need up to twice the memory.
    if (head.content_length) transfer.body.reserve(static_cast<std::size_t>(*head.content_length));
    return true;
  };
  handlers.on_chunk = [&transfer, limit, &on_progress](std::span<const char> chunk) {
    // Checked per chunk as well, because the length may not have been announced. With a limit of
    // 100 and 90 bytes held, a chunk of 10 fits and one of 11 stops the transfer.
    if (transfer.body.size() + chunk.size() > limit) {
      transfer.too_large = true;
      return false;
    }
    // Passes the size of this chunk, not a running total; the callback has to add them up.
    if (on_progress) on_progress(chunk.size(), transfer.content_length);
    transfer.body.insert(transfer.body.end(), chunk.begin(), chunk.end());
    return true;
  };
  return handlers;
}

}  // namespace

std::string status_error_text(long status) {
  auto phrase = http::reason_phrase(status);
  if (phrase.empty()) phrase = "<unknown status code>";
  return "Network error: Download request failed with status: " + std::to_string(status) + " " + phrase;
}

Result<std::vector<unsigned char>> download_update_archive(const DownloadRequest& request,
                                                            const ProgressCallback& on_progress) {
  http::ClientOptions options;
  options.user_agent = kUserAgent;
  options.accept = "application/octet-stream";
  options.max_redirects = kMaxRedirects;
  // The Accept value is fixed above, so a caller's own Accept header is dropped rather than sent
  // beside it.
  std::copy_if(request.headers.begin(), request.headers.end(), std::back_inserter(options.extra_headers),
               [](const std::string& header) { return !is_accept_header(header); });
  http::Client client(std::move(options));
  Transfer transfer;
  auto outcome = client.get(request.url, make_handlers(transfer, request.max_size, on_progress));
  // Must come before the other checks: the handler's refusal would otherwise surface as a generic
  // transfer error, or as success with a partial body.
  if (transfer.too_large) return fail(size_error_text(request.max_size));
  if (!outcome) return fail(kHostErrorPrefix + outcome.error().message);
  if (transfer.status < 200 || transfer.status > 299) return fail(status_error_text(transfer.status));
  // A member is not moved implicitly on return; without std::move the whole archive would be
  // copied.
  return std::move(transfer.body);
}

}  // namespace ql::updater
