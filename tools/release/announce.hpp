#pragma once
// The release announcement the update server answers with.
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::release {

struct PlatformBuild {
  std::string key;        // "darwin-x86_64"
  std::string url;        // where its archive is downloaded
  std::string signature;  // Base64 of the archive's .minisig text
};

struct Announcement {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339
  // One build without a key: the dynamic form (top-level "url" and "signature"); otherwise the
  // static form with a "platforms" object.
  std::vector<PlatformBuild> builds;
};

// The announcement as JSON. Fails when a loader would refuse it: a version that is not Semantic
// Versioning, a date that is not RFC 3339, notes that are not UTF-8, a URL that is not https://,
// or a dynamic announcement without exactly one build.
Result<Json> announcement_json(const Announcement& announcement);

// The current time as an RFC 3339 date-time in UTC, whole seconds: "2024-05-01T12:00:00Z".
std::string rfc3339_now();

}  // namespace ql::release
