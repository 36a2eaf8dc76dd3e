/*
 * Records which window listens for which event and works out the windows an event must reach. The
 * registry's methods share one nested map, window to event to records, and each holds the mutex
 * for its whole run. The id that add returns must come back to remove with the same window and
 * event names. The name check stands apart: it keeps no registry state, and add does not call it.
 */
#include "host/listeners.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace ql {

namespace {

// Continuation bytes after a UTF-8 lead byte; -1 for a byte that cannot start a sequence.
int continuation_count(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// One code point from UTF-8 at `i`, advancing `i`; none for a malformed or overlong sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  auto lead = static_cast<unsigned char>(text[i++]);
  int extra = continuation_count(lead);
  if (extra < 0) return std::nullopt;
  constexpr unsigned char k_lead_bits[] = {0x7F, 0x1F, 0x0F, 0x07};
  // Keeps only the payload bits of the lead byte. E2 82 AC has two continuation bytes, so the mask
  // 0x0F leaves 2, and the loop makes 0x82 and then 0x20AC.
  char32_t value = lead & k_lead_bits[extra];
  for (int k = 0; k < extra; ++k) {
    if (i >= text.size()) return std::nullopt;
    auto next = static_cast<unsigned char>(text[i++]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  constexpr char32_t k_min_for_length[] = {0, 0x80, 0x800, 0x10000};
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives the
  // surrogate 0xD800 and fails too.
  if (value < k_min_for_length[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

bool is_unicode_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // The C.UTF-8 locale classifies all of Unicode, whatever locale the process runs in.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  // If the locale could not be created, non-ASCII characters are all refused.
  return utf8 && iswalnum_l(static_cast<wint_t>(c), utf8);
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    auto c = next_code_point(name, i);
    if (!c) return false;
    if (*c == '-' || *c == '/' || *c == ':' || *c == '_') continue;
    if (!is_unicode_alnum(*c)) return false;
  }
  return true;
}

std::uint32_t ListenerRegistry::add(const std::string& window, const std::string& event,
                                    std::optional<std::string> filter) {
  std::lock_guard lock(m_mutex);
  // One counter serves all windows and events.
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
  // Erasing the entry invalidates the iterator, so the result is computed first.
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
    bool accepts = std::ranges::any_of(records->second, [&](const Record& r) {
      // A filter excludes a record only when a source is given and differs.
      return !r.filter || !source || *r.filter == *source;
    });
    if (accepts) windows.push_back(window);
  }
  return windows;
}

}  // namespace ql
