#pragma once
#include <string>

#include "support/event_sink.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::commands {

// `download`: fetches `url` into `path` with downloadProcent events; the number 1, or the failure text.
Result<Json> download(const std::string& url, const std::string& path, const std::string& window_label,
                      support::EventSink& events);

}  // namespace ql::commands
