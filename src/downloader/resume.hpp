#pragma once
// What a transfer needs to go on after its connection broke: the version of the resource the held
// bytes belong to, the range request that asks for the rest, how to read the answer, and how long
// to wait before the next attempt.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "downloader/http_client.hpp"

namespace ql::http {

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

// "Range: bytes={offset}-" and "If-Range: {validator}".
std::vector<std::string> range_request(const ResumePoint& point);

enum class RangeAnswer {
  whole,      // the whole body from its first byte: what was held is stale
  continues,  // exactly the missing bytes of the same version
  unfitting,  // a partial answer that does not continue what is held
};

// How a 2xx response continues a body; `asked` is where the request asked to resume, if it did.
RangeAnswer range_answer(const ResponseHead& head, const std::optional<ResumePoint>& asked);

// Whether an answer with this status may come out differently on another attempt: a server error
// may, a client error (4xx) never does.
bool worth_retrying(long status);

struct RetryPolicy {
  int attempts = 4;
  std::chrono::milliseconds first_pause{1000};  // doubled after each failed attempt, jittered by ±25 %
};

// Sleeps before the attempt that follows `failed` failed ones (1 s, 2 s, 4 s by default).
void pause_before_retry(const RetryPolicy& policy, int failed);

}  // namespace ql::http
