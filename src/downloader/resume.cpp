/*
 * Takes a broken transfer from the head of one response to the request and the verdict for the
 * next. The validator and offset kept in a ResumePoint become Range and If-Range headers, and the
 * head that comes back is compared with that same point before its body may be appended. RetryLoop
 * separately paces the attempts: reached() has to report the bytes of an attempt before again()
 * judges it, because again() measures progress from what reached() recorded and then sleeps on the
 * calling thread.
 */
#include "downloader/resume.hpp"

#include <algorithm>
#include <charconv>
#include <random>
#include <thread>

namespace ql::downloader {

namespace {

// The whole text must be one decimal number: trailing characters or a value beyond 64 bits fail,
// and so does the "*" of an unknown total.
bool parse_number(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc{} && end == text.data() + text.size();
}

// "bytes FIRST-LAST/TOTAL" with all three numbers known.
struct ContentRange {
  std::uint64_t first = 0, last = 0, total = 0;
};

std::optional<ContentRange> parse_content_range(std::string_view text) {
  constexpr std::string_view unit = "bytes ";
  if (!text.starts_with(unit)) return std::nullopt;
  text.remove_prefix(unit.size());
  auto dash = text.find('-');
  auto slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  ContentRange range;
  if (!parse_number(text.substr(0, dash), range.first) ||
      !parse_number(text.substr(dash + 1, slash - dash - 1), range.last) ||
      !parse_number(text.substr(slash + 1), range.total))
    return std::nullopt;
  return range;
}

}  // namespace

std::optional<std::string_view> header_value(const ResponseHead& head, std::string_view name) {
  for (const auto& [key, value] : head.headers)
    if (key == name) return std::string_view(value);
  return std::nullopt;
}

Validator validator_of(const ResponseHead& head) {
  Validator validator;
  auto etag = header_value(head, "etag");
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"') validator.etag = *etag;
  if (auto modified = header_value(head, "last-modified")) validator.last_modified = *modified;
  return validator;
}

std::vector<Header> range_request(const ResumePoint& point) {
  return {{"Range", "bytes=" + std::to_string(point.offset) + "-"}, {"If-Range", point.validator.if_range()}};
}

RangeAnswer range_answer(const ResponseHead& head, const std::optional<ResumePoint>& asked) {
  if (head.status != 206) return RangeAnswer::whole;
  if (!asked) return RangeAnswer::unfitting;
  auto text = header_value(head, "content-range");
  auto range = text ? parse_content_range(*text) : std::nullopt;
  // The range must run to the end of the body: with 100 of 500 bytes held, only "bytes
  // 100-499/500" passes.
  if (!range || range->first != asked->offset || range->total != asked->total || range->last + 1 != range->total)
    return RangeAnswer::unfitting;
  if (head.content_length && *head.content_length != range->last - range->first + 1) return RangeAnswer::unfitting;
  const auto& held = asked->validator;
  auto named = held.etag.empty() ? header_value(head, "last-modified") : header_value(head, "etag");
  if (!named || *named != (held.etag.empty() ? held.last_modified : held.etag)) return RangeAnswer::unfitting;
  return RangeAnswer::continues;
}

bool worth_retrying(long status) { return status >= 500 && status <= 599; }

RetryLoop::RetryLoop(const RetryPolicy& policy, std::uint64_t held)
    : m_policy(policy), m_furthest(held), m_attempt_start(held), m_last_news(std::chrono::steady_clock::now()) {}

void RetryLoop::reached(std::uint64_t offset) {
  // After a restart from byte zero, bytes received again are not news until they pass the old
  // maximum, so m_furthest never falls and the subtraction in again() cannot wrap.
  if (offset <= m_furthest) return;
  m_furthest = offset;
  m_last_news = std::chrono::steady_clock::now();
}

bool RetryLoop::again(const AttemptOutcome& outcome) {
  using namespace std::chrono;
  if (outcome.done || !outcome.retryable) return false;
  bool progressed = m_furthest - m_attempt_start >= m_policy.progress_bytes;
  m_attempt_start = m_furthest;
  milliseconds pause{0};
  // Until the host has answered once, failures to reach it get a single retry outside the
  // no-progress count; later ones are counted like other failures.
  if (outcome.unreachable && !m_answered) {
    if (m_retried_unreachable) return false;
    m_retried_unreachable = true;
    pause = m_policy.unreachable_pause;
  } else if (progressed) {
    m_no_progress = 0;
  } else {
    if (++m_no_progress >= m_policy.no_progress_attempts) return false;
    // With the default policy the pauses are 1 s, then 2 s, and the third attempt in a row without
    // progress ends the call. The cap of 10 bounds the shift when a policy allows many attempts.
    pause = m_policy.first_pause * (1ll << std::min(m_no_progress - 1, 10));
  }
  m_answered = m_answered || !outcome.unreachable;
  if (pause.count() > 0) {
    // Jitter spreads the retries of many players after one outage.
    thread_local std::minstd_rand random{std::random_device{}()};
    std::uniform_real_distribution<double> factor(0.75, 1.0);
    pause = milliseconds(static_cast<long long>(pause.count() * factor(random)));
  }
  // An attempt that would start with the budget spent could only end the same way.
  if (steady_clock::now() + pause - m_last_news >= m_policy.quiet_budget) return false;
  std::this_thread::sleep_for(pause);
  return true;
}

}  // namespace ql::downloader
