#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::support {

// Where native code sends events for the page; the bridge implements it. Thread-safe.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers `event` with `payload` to every window listening for it; `source_label` is the
  // emitting window, or none for "all windows".
  virtual void emit(std::string_view event, std::optional<std::string> source_label, Json payload) = 0;
};

}  // namespace ql::support
