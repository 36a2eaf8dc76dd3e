#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "downloader/http_client.hpp"
#include "downloader/resume.hpp"
#include "support/result.hpp"

namespace ql::downloader {

// Receives each progress percentage, in order.
using ProgressSink = std::function<void(std::uint64_t percent)>;

// Downloads `url` into `path` atomically (a partial file beside it, renamed over it at the end);
// nothing on success, or the failure text the page shows. `client` is used for this call only.
// A transfer that breaks off is resumed with a range request as `retry` allows; the partial file
// ".{name}.part" and its validator ".{name}.part.state" stay beside the target after a failure
// (or a kill), so that the next call for the same URL and target resumes.
Status download_to_file(Client& client, const std::string& url, const std::string& path, const ProgressSink& progress,
                        const RetryPolicy& retry = {});

// The failure text for a response status outside 200–299: "Server answered 404 Not Found for '{url}'".
std::string status_failure_text(long status, const std::string& url);

}  // namespace ql::downloader
