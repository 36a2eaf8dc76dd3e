#pragma once
// ReleaseAnnouncement: the JSON object the update server answers, read by our own field rules.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"
#include "updater/rfc3339.hpp"
#include "updater/semver.hpp"

namespace ql::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct ReleaseAnnouncement {
  Version version;  // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Static form: entries by platform key. Absent: the dynamic form, whose url/signature are set.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::string url;
  std::string signature;
};

// A parsed answer body and the top-level member names that occur more than once in its text (the
// JSON value itself keeps only the last of them).
struct AnnouncementBody {
  Json value;
  std::vector<std::string> repeated_members;
};

// Parses `text` as JSON; failure: the JSON parser's message.
Result<AnnouncementBody> parse_announcement_body(std::string_view text);

// Reads the announcement; failure: the reader's message ("missing field `version`", "duplicate
// field `version`", "invalid value for `pub_date`: …", the version parser's message, …).
Result<ReleaseAnnouncement> read_announcement(const AnnouncementBody& body);

// Success when `text` is an absolute URL; otherwise why it is not.
Status check_url(const std::string& text);

}  // namespace ql::updater
