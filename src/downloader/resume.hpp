#pragma once
// What a transfer needs to go on after its connection broke: the version of the resource the held
// bytes belong to, the range request that asks for the rest, how to read the answer, and when to
// try again.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/http_client.hpp"

namespace ql::downloader {

// Identifies one version of a resource for If-Range: a strong ETag, else Last-Modified.
struct Validator {
  std::string etag;
  std::string last_modified;

  bool empty() const { return etag.empty() && last_modified.empty(); }
  const std::string& if_range() const { return etag.empty() ? last_modified : etag; }
};

// The validator a response carries; a weak ETag ("W/...") cannot guard a range and is left out.
Validator validator_of(const ResponseHead& head);

// The value of the first header called `name` (lower case), if any.
std::optional<std::string_view> header_value(const ResponseHead& head, std::string_view name);

// The first `offset` bytes of a body of `total` bytes are held, from the version `validator` names.
struct ResumePoint {
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  Validator validator;
};

// Range "bytes={offset}-" and If-Range {validator}.
std::vector<Header> range_request(const ResumePoint& point);

enum class RangeAnswer {
  whole,      // the whole body from its first byte: what was held is stale
  continues,  // exactly the missing bytes of the same version
  unfitting,  // a partial answer that does not continue what is held
};

// How a 2xx response continues a body; `asked` is where the request asked to resume, if it did.
// A 206 continues only when it names the held version itself (the same strong ETag, or without
// one the same Last-Modified): a server that ignores If-Range would otherwise splice two files.
RangeAnswer range_answer(const ResponseHead& head, const std::optional<ResumePoint>& asked);

// Whether an answer with this status may come out differently on another attempt: a server error
// may, a client error (4xx) never does.
bool worth_retrying(long status);

struct RetryPolicy {
  // An attempt that took the held bytes this much further is retried at once and not counted:
  // a link that drops now and then costs a reconnect, not a pause. Less than this is no progress,
  // so a server that sends a byte per connection cannot keep the call going.
  std::uint64_t progress_bytes = 64 * 1024;
  int no_progress_attempts = 3;                   // in a row, at most
  std::chrono::milliseconds first_pause{1000};    // after the first of them, doubled after each next one
  std::chrono::milliseconds quiet_budget{60000};  // without a new byte, across the call's attempts
  // The one retry of a host that has not answered in this call (its name did not resolve, or it
  // refused or could not be reached) waits at most this long: an offline start is not held up.
  std::chrono::milliseconds unreachable_pause{1000};
};

// How one attempt of a call ended.
struct AttemptOutcome {
  bool done = false;         // the body is whole
  bool retryable = false;    // another attempt may mend the failure
  bool unreachable = false;  // the host was never reached
};

// An attempt's outcome with the text the call fails with if it is the last.
struct AttemptEnd {
  AttemptOutcome outcome;
  std::string failure;  // empty when the body is whole
};

// The attempts of one call under a RetryPolicy: whether another one is made, after what pause,
// and the quiet limit each runs under. Pauses are jittered by up to -25 %, never lengthened.
class RetryLoop {
 public:
  // `held`: the bytes the call starts with, which are not news.
  explicit RetryLoop(const RetryPolicy& policy, std::uint64_t held = 0);

  // The limit the next attempt runs under: the budget, counted from the last new byte.
  QuietLimit quiet() const { return {m_last_news, m_policy.quiet_budget}; }

  // The held bytes reach `offset`: any past the furthest the call has held are new.
  void reached(std::uint64_t offset);

  // After a failed attempt: whether to make another, having slept the pause before it.
  bool again(const AttemptOutcome& outcome);

 private:
  RetryPolicy m_policy;
  std::uint64_t m_furthest;
  std::uint64_t m_attempt_start;  // m_furthest when the current attempt began
  std::chrono::steady_clock::time_point m_last_news;
  int m_no_progress = 0;
  bool m_answered = false;  // some attempt reached the host
  bool m_retried_unreachable = false;
};

}  // namespace ql::downloader
