#pragma once
// The scripts the native side evaluates in the page: replies, events, listener changes and
// console messages. Every value is embedded so the page receives exactly the JSON sent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::bridge {

// A JavaScript string literal of `text` (invalid UTF-8 replaced).
std::string js_string(std::string_view text);

// A JavaScript expression whose value is `value`, read back with JSON.parse so that keys such as
// "__proto__" stay plain properties.
std::string js_value(const Json& value);

// Calls window["_" + id] with `value` if it is a function, else warns naming the id.
std::string reply_script(std::uint32_t id, const Json& value);

// Calls the page's event dispatch function, if any, with the event, its source window and payload.
std::string emit_script(std::string_view event, const std::optional<std::string>& source_label, const Json& payload);

// Appends {id, windowLabel, handler: window["_" + handler]} to the listener table under `event`.
std::string listen_script(std::string_view event, std::uint32_t id, const std::optional<std::string>& window_label,
                          std::uint32_t handler);

// Takes the listener `id` out of the table under `event`.
std::string unlisten_script(std::string_view event, std::uint32_t id);

// console.error(text).
std::string console_error_script(std::string_view text);

}  // namespace ql::host::bridge
