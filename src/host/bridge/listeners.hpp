#pragma once
// The native record of the page listeners each window registered through the event service, so
// that an event is evaluated only in windows that listen for it. Thread-safe.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::host::bridge {

// Letters and digits (Unicode), "-", "/", ":" and "_", at least one character.
bool is_valid_event_name(std::string_view name);

class ListenerRegistry {
 public:
  // Records a listener of window `window` for `event`, for events from `filter` (none: all
  // windows); answers its new identifier.
  std::uint32_t add(const std::string& window, const std::string& event, std::optional<std::string> filter);

  // Forgets listener `id` of `window` under `event`; false if there was none.
  bool remove(const std::string& window, const std::string& event, std::uint32_t id);

  // Windows with a listener for `event` that accepts events from `source` (none: sent to all).
  std::vector<std::string> targets(const std::string& event, const std::optional<std::string>& source) const;

 private:
  struct Record {
    std::uint32_t id;
    std::optional<std::string> filter;
  };
  mutable std::mutex m_mutex;
  std::map<std::string, std::map<std::string, std::vector<Record>, std::less<>>> m_windows;
  std::uint32_t m_next_id = 1;
};

}  // namespace ql::host::bridge
