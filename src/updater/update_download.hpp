#pragma once
// The update archive download: the whole body in memory, with a progress report per block. A
// transfer that breaks off is resumed with a range request within the call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "downloader/resume.hpp"
#include "support/result.hpp"

namespace ql::updater {

// Archives past this size are refused: the whole archive is held in memory.
inline constexpr std::uint64_t kMaxArchiveSize = 512ull * 1024 * 1024;

// Called for each block of body bytes: its length, and Content-Length when the server sent a
// plain decimal one.
using ProgressCallback = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;

struct DownloadRequest {
  std::string url{};
  std::vector<downloader::Header> headers{};  // an Accept among them is dropped
  std::uint64_t max_size = kMaxArchiveSize;
  downloader::RetryPolicy retry{};
  // Fewer than 1 KiB a second over this long fails the attempt.
  std::chrono::milliseconds low_speed_time = downloader::ClientOptions{}.low_speed_time;
  std::string user_agent{};  // of each request (user_agent_for)
};

// The archive bytes; on failure the exact text for the page (transport errors behind the host
// error prefix, a status outside 200..299 as "Network error: ...", the size limit).
Result<std::vector<unsigned char>> download_update_archive(const DownloadRequest& request,
                                                           const ProgressCallback& on_progress);

// "Download request failed with status: 404 Not Found" behind "Network error: ".
std::string status_error_text(long status);

}  // namespace ql::updater
