#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "downloader/http_client.hpp"
#include "support/result.hpp"

namespace ql {

// Receives each progress percentage, in order.
using ProgressSink = std::function<void(std::uint64_t percent)>;

// Downloads `url` into `path` atomically (a temporary file beside it, renamed over it at the end);
// nothing on success, or the failure text the page shows. `client` is used for this call only.
Status download_to_file(http::Client& client, const std::string& url, const std::string& path,
                        const ProgressSink& progress);

// The failure text for a response status outside 200–299: "Server answered 404 Not Found for '{url}'".
std::string status_failure_text(long status, const std::string& url);

}  // namespace ql
