#include "tools/release/announce.hpp"

#include <ctime>

namespace ql::release {

namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Result<Json> announcement_json(const Announcement& announcement) {
  if (announcement.version.empty()) return fail("the announcement needs a version");
  Json json = {{"version", announcement.version},
               {"notes", optional_text(announcement.notes)},
               {"pub_date", optional_text(announcement.pub_date)}};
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
    platforms[build.key] = {{"url", build.url}, {"signature", build.signature}};
  }
  json["platforms"] = std::move(platforms);
  return json;
}

std::string rfc3339_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace ql::release
