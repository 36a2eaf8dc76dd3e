/*
 * Turns the updater's states, pending updates and download progress into JSON and emits them
 * through the caller's event sink. Each send function pairs one event name with its payload
 * function, so a payload can also be built without sending it.
 */
#include "updater/notices.hpp"

namespace ql::updater {

std::string_view state_text(UpdateState state) {
  switch (state) {
    case UpdateState::pending: return "PENDING";
    case UpdateState::downloaded: return "DOWNLOADED";
    case UpdateState::done: return "DONE";
    case UpdateState::up_to_date: return "UPTODATE";
    case UpdateState::error: return "ERROR";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new state lacks its text.
  return "ERROR";
}

Json status_payload(UpdateState state, std::optional<std::string> error) {
  // Both branches are made Json because the conditional needs one common type; without an error
  // the key stays, holding null.
  return Json{{"status", state_text(state)}, {"error", error ? Json(*error) : Json(nullptr)}};
}

Json notice_payload(const PendingUpdate& update) {
  return Json{{"version", update.version},
              {"date", update.date ? Json(format_notice_date(*update.date)) : Json(nullptr)},
              {"body", update.notes.value_or("")}};
}

Json progress_payload(std::size_t chunk_length, std::optional<std::uint64_t> content_length) {
  return Json{{"chunkLength", chunk_length}, {"contentLength", content_length ? Json(*content_length) : Json(nullptr)}};
}

void send_status(support::EventSink& sink, UpdateState state, std::optional<std::string> error) {
  sink.emit(kStatusEvent, std::nullopt, status_payload(state, std::move(error)));
}

void send_notice(support::EventSink& sink, const PendingUpdate& update) {
  sink.emit(kAvailableEvent, std::nullopt, notice_payload(update));
}

void send_progress(support::EventSink& sink, std::size_t chunk_length, std::optional<std::uint64_t> content_length) {
  sink.emit(kProgressEvent, std::nullopt, progress_payload(chunk_length, content_length));
}

}  // namespace ql::updater
