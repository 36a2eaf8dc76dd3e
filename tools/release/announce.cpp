/*
 * Checks a release announcement and turns it into JSON. The version, date and URLs go through the
 * updater's own parsers, so the release tool and the loader apply the same rules. Checking comes
 * first, and the first problem found is returned instead of any JSON.
 */
#include "tools/release/announce.hpp"

#include <ctime>

#include "support/text.hpp"
#include "updater/announcement.hpp"
#include "updater/minisign.hpp"
#include "updater/rfc3339.hpp"
#include "updater/semver.hpp"

namespace ql::release {

namespace {

// Missing text becomes null, so "notes" and "pub_date" are present in both forms.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Success when a loader would take `url` as the place to download a build from; otherwise why not.
Status check_download_url(const std::string& url) {
  if (!url.starts_with("https://")) return fail("the URL " + url + " is not https://");
  return prefixed("the URL " + url + ": ", updater::check_url(url));
}

// Each value as loaders read it: a mistake here would make every loader refuse the update quietly.
Status check_values(const Announcement& announcement) {
  if (announcement.version.empty()) return fail("the announcement needs a version");
  TRY(prefixed("--version: ", updater::parse_version(announcement.version)));
  if (announcement.pub_date) {
    TRY(prefixed("--pub-date " + *announcement.pub_date + " is not an RFC 3339 date-time: ",
                 updater::parse_rfc3339(*announcement.pub_date)));
  }
  if (announcement.notes && !support::is_utf8(*announcement.notes)) return fail("the notes are not UTF-8 text");
  for (const auto& build : announcement.builds) {
    TRY(check_download_url(build.url));
  }
  return {};
}

}  // namespace

Result<Json> announcement_json(const Announcement& announcement) {
  TRY(check_values(announcement));
  Json json = {{"version", announcement.version},
               {"notes", optional_text(announcement.notes)},
               {"pub_date", optional_text(announcement.pub_date)}};
  // One build with an empty key selects the dynamic form. One build with the key "darwin-x86_64"
  // still gives a "platforms" object, and two builds without keys fail in the loop below.
  const bool dynamic = announcement.builds.size() == 1 && announcement.builds[0].key.empty();
  if (dynamic) {
    json["url"] = announcement.builds[0].url;
    json["signature"] = announcement.builds[0].signature;
    return json;
  }
  if (announcement.builds.empty()) return fail("the announcement needs a build");
  Json platforms = Json::object();
  for (const auto& build : announcement.builds) {
    if (build.key.empty()) return fail("every build of a static announcement needs a platform key");
    // If a key occurs twice, the later build replaces the earlier one.
    platforms[build.key] = {{"url", build.url}, {"signature", build.signature}};
  }
  json["platforms"] = std::move(platforms);
  return json;
}

std::string rfc3339_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // The "Z" in the format is plain text and is right only because gmtime_r gives UTC.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace ql::release
