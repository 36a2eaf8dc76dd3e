/*
 * Downloads a URL to a file with a client made for this one call, passing each reported percentage
 * on as an event.
 */
#include "commands/download.hpp"

#include "commands/client_options.hpp"
#include "downloader/download_to_file.hpp"

namespace ql::commands {

Result<Json> download(const std::string& url, const std::string& path, const std::string& window_label,
                      support::EventSink& events) {
  downloader::Client client(command_client_options());
  std::optional<std::string> source;
  // With an empty label the event carries no source instead of an empty name.
  if (!window_label.empty()) source = window_label;
  TRY(download_to_file(client, url, path,
                       [&](std::uint64_t percent) { events.emit("downloadProcent", source, Json(percent)); }));
  return Json(1);
}

}  // namespace ql::commands
