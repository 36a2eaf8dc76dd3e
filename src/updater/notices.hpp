#pragma once
// The updater's notices to the page, broadcast to every window.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/event_sink.hpp"
#include "support/json.hpp"
#include "updater/check.hpp"

namespace ql::updater {

inline constexpr std::string_view kStatusEvent = "quillore://update-status";
inline constexpr std::string_view kAvailableEvent = "quillore://update-available";
inline constexpr std::string_view kProgressEvent = "quillore://update-download-progress";

enum class UpdateState { pending, downloaded, done, up_to_date, error };

// "PENDING", "DOWNLOADED", "DONE", "UPTODATE" or "ERROR".
std::string_view state_text(UpdateState state);

// {"status": <state text>, "error": <text or null>}
Json status_payload(UpdateState state, std::optional<std::string> error = std::nullopt);

// {"version", "date": "2020-06-22 19:25:57.0 +00:00:00" or null, "body": notes or ""}
Json notice_payload(const PendingUpdate& update);

// {"chunkLength", "contentLength": number or null}
Json progress_payload(std::size_t chunk_length, std::optional<std::uint64_t> content_length);

// Sends an UpdateStatus to every window.
void send_status(support::EventSink& sink, UpdateState state, std::optional<std::string> error = std::nullopt);

// Sends the UpdateNotice of `update` to every window.
void send_notice(support::EventSink& sink, const PendingUpdate& update);

// Sends one UpdateDownloadProgress to every window.
void send_progress(support::EventSink& sink, std::size_t chunk_length, std::optional<std::uint64_t> content_length);

}  // namespace ql::updater
