/*
 * Checks event names and records which windows listen for which event. Records are grouped by
 * window, then by event; add() hands out the identifier that remove() needs, and targets() reads
 * the same table to pick the windows for an event. One mutex guards the table and the identifier
 * counter.
 */
#include "host/bridge/listeners.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

#include "support/text.hpp"

namespace ql::host::bridge {

namespace {

bool is_unicode_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // The C.UTF-8 locale classifies all of Unicode, whatever locale the process runs in.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // If the locale could not be created, names with non-ASCII letters are refused.
  return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const support::Utf8Sequence sequence = support::next_code_point(name, i);
    if (!sequence.valid) return false;
    i += sequence.length;
    const char32_t c = sequence.code_point;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (!is_unicode_alnum(c)) return false;
  }
  return true;
}

std::uint32_t ListenerRegistry::add(const std::string& window, const std::string& event,
                                    std::optional<std::string> filter) {
  std::lock_guard lock(m_mutex);
  // One counter serves all windows, so listeners of different windows get different identifiers
  // too.
  std::uint32_t id = m_next_id++;
  m_windows[window][event].push_back(Record{id, std::move(filter)});
  return id;
}

bool ListenerRegistry::remove(const std::string& window, const std::string& event, std::uint32_t id) {
  std::lock_guard lock(m_mutex);
  auto events = m_windows.find(window);
  if (events == m_windows.end()) return false;
  auto records = events->second.find(event);
  if (records == events->second.end()) return false;
  auto before = records->second.size();
  std::erase_if(records->second, [id](const Record& r) { return r.id == id; });
  bool removed = records->second.size() != before;
  // Drops the event's entry with its last listener; `records` is invalid afterwards, which is why
  // `removed` is worked out first.
  if (records->second.empty()) events->second.erase(records);
  return removed;
}

std::vector<std::string> ListenerRegistry::targets(const std::string& event,
                                                   const std::optional<std::string>& source) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> windows;
  for (const auto& [window, events] : m_windows) {
    auto records = events.find(event);
    if (records == events.end()) continue;
    // A listener with filter "main" accepts source "main" and events without a source, but not
    // source "settings"; one without a filter accepts any source. A single match is enough, so a
    // window is listed once however many of its listeners match.
    bool accepts = std::ranges::any_of(records->second,
                                       [&](const Record& r) { return !r.filter || !source || *r.filter == *source; });
    if (accepts) windows.push_back(window);
  }
  return windows;
}

}  // namespace ql::host::bridge
