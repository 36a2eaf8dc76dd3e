/*
 * Turns the text of a release announcement into a ReleaseAnnouncement, or into a failure text that
 * names the offending field. parse_announcement_body comes first and notes repeated top-level
 * members while parsing, since the finished JSON object no longer shows them. read_announcement
 * then rejects duplicates, reads the common fields and takes the downloads either from `platforms`
 * or, without that, from the top-level `url` and `signature`. The first problem found ends the
 * reading.
 */
#include "updater/announcement.hpp"

#include <curl/curl.h>

#include <set>

#include "support/handles.hpp"

namespace ql::updater {

namespace {

// Longer texts are refused before they are parsed or shown: the body cap alone would still let a
// version fill the install question or notes fill the notices.
constexpr std::size_t kMaxVersionText = 256;
constexpr std::size_t kMaxNotes = 256 * 1024;

std::string too_long(std::string_view field, std::size_t limit) {
  return "invalid value for `" + std::string(field) + "`: longer than " + std::to_string(limit) + " bytes";
}

// The names that may not be repeated at the top level; repeats of other members are ignored.
constexpr std::string_view kFields[] = {"version", "name", "notes", "pub_date", "platforms", "url", "signature"};

std::string invalid_type(std::string_view field, std::string_view expected, const Json& found) {
  return "invalid type for `" + std::string(field) + "`: expected " + std::string(expected) + ", found " +
         found.type_name();
}

// The member `field` as optional text: absent and null give none.
Result<std::optional<std::string>> optional_text(const Json& object, const std::string& field) {
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(invalid_type(field, "a string or null", *it));
  return std::optional<std::string>(it->get<std::string>());
}

Status duplicates(const AnnouncementBody& body) {
  // `name` is another spelling of `version`, so having both counts as a duplicate, and a repeated
  // `name` is reported as `version` too.
  if (body.value.contains("version") && body.value.contains("name")) return fail("duplicate field `version`");
  for (const auto& member : body.repeated_members) {
    for (auto field : kFields)
      if (member == field) return fail("duplicate field `" + std::string(field == "name" ? "version" : field) + "`");
  }
  return {};
}

Result<Version> read_version(const Json& object) {
  // The order of preference has no effect after duplicates has passed, as at most one of the two
  // is then present.
  const char* key = object.contains("version") ? "version" : object.contains("name") ? "name" : nullptr;
  if (!key) return fail("missing field `version`");
  const Json& value = object.at(key);
  if (!value.is_string()) return fail(invalid_type(key, "a string", value));
  std::string_view text = value.get_ref<const std::string&>();
  if (text.size() > kMaxVersionText) return fail(too_long(key, kMaxVersionText));
  // Drops every leading "v", so "v1.2.3" and "vv1.2.3" both become "1.2.3". For a text of nothing
  // but "v", find_first_not_of gives npos; the min turns that into the full length, which
  // remove_prefix requires, and parse_version gets an empty text.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return parse_version(text);
}

Result<std::optional<DateTime>> read_pub_date(const Json& object) {
  auto text = TRY(optional_text(object, "pub_date"));
  if (!text) return std::optional<DateTime>();
  // A date that is present but does not parse fails the whole announcement; it is not treated as
  // absent.
  return std::optional<DateTime>(TRY(prefixed("invalid value for `pub_date`: ", parse_rfc3339(*text))));
}

// A URL member that must be set; `missing` is the text for absent or null.
Result<std::string> read_url(const Json& object, const std::string& field, const std::string& label,
                             const std::string& missing) {
  auto text = optional_text(object, field);
  // optional_text fails only for a member that exists with the wrong type, so at() finds it. Its
  // text is replaced because it would name just `url`, where the label may be a full path such as
  // `platforms.<key>.url`.
  if (!text) return fail(invalid_type(label, "a string", object.at(field)));
  if (!*text) return fail(missing);
  TRY(prefixed("invalid value for `" + label + "`: ", check_url(**text)));
  return **text;
}

Result<std::string> read_signature(const Json& object, const std::string& label, const std::string& missing) {
  auto text = optional_text(object, "signature");
  if (!text) return fail(invalid_type(label, "a string", object.at("signature")));
  if (!*text) return fail(missing);
  return **text;
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const Json& entry) {
  std::string label = "platforms." + key;
  if (!entry.is_object()) return fail(invalid_type(label, "an object", entry));
  auto url = TRY(read_url(entry, "url", label + ".url", "missing field `url` in `" + label + "`"));
  auto signature = TRY(read_signature(entry, label + ".signature", "missing field `signature` in `" + label + "`"));
  return PlatformEntry{std::move(url), std::move(signature)};
}

Status read_platforms(const Json& object, ReleaseAnnouncement& out) {
  auto it = object.find("platforms");
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_object()) return fail(invalid_type("platforms", "an object or null", *it));
  std::map<std::string, PlatformEntry> entries;
  for (const auto& [key, entry] : it->items()) {
    // Every platform is checked, not just the one in use: a single bad entry fails the
    // announcement.
    auto read = TRY(read_platform_entry(key, entry));
    entries.emplace(key, std::move(read));
  }
  // Set only once all entries have been read. An empty object still sets it, to an empty map, so
  // read_announcement then does not look at the top-level `url`.
  out.platforms = std::move(entries);
  return {};
}

Status read_dynamic_target(const Json& object, ReleaseAnnouncement& out) {
  auto url = TRY(read_url(object, "url", "url", "the `url` field was not set on the updater response"));
  auto signature =
      TRY(read_signature(object, "signature", "the `signature` field was not set on the updater response"));
  out.url = std::move(url);
  out.signature = std::move(signature);
  return {};
}

}  // namespace

Result<AnnouncementBody> parse_announcement_body(std::string_view text) {
  AnnouncementBody body;
  std::set<std::string> seen;
  auto note_member = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is a key of the outermost object, so the `url` of each platform does not count as a
    // repeat. A key seen three times is recorded twice, which does no harm because duplicates
    // stops at the first match.
    if (event == Json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second)
      body.repeated_members.push_back(parsed.get<std::string>());
    // Returning true keeps the member in the parsed value.
    return true;
  };
  try {
    body.value = Json::parse(text, note_member);
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest is the reader's text.
    std::string message = e.what();
    if (auto end = message.find("] "); message.starts_with("[json.exception.") && end != std::string::npos)
      message.erase(0, end + 2);
    return fail(message);
  }
  return body;
}

Result<ReleaseAnnouncement> read_announcement(const AnnouncementBody& body) {
  const Json& object = body.value;
  // Must precede the field readers, which look members up by name and rely on having an object.
  if (!object.is_object())
    return fail(std::string("invalid type: expected a release object, found ") + object.type_name());
  TRY(duplicates(body));
  ReleaseAnnouncement out;
  auto version = TRY(read_version(object));
  out.version = std::move(version);
  auto notes = TRY(optional_text(object, "notes"));
  // The limit is inclusive: notes of exactly 262144 bytes pass.
  if (notes && notes->size() > kMaxNotes) return fail(too_long("notes", kMaxNotes));
  out.notes = std::move(notes);
  auto date = TRY(read_pub_date(object));
  out.pub_date = date;
  TRY(read_platforms(object, out));
  // The static form ignores the top-level url and signature altogether.
  if (!out.platforms) TRY(read_dynamic_target(object, out));
  return out;
}

Status check_url(const std::string& text) {
  support::Owned<CURLU, curl_url_cleanup> url(curl_url());
  if (!url) return fail("out of memory");
  // With no flags, curl neither guesses a missing scheme nor accepts one it does not support, so
  // "example.com/a" is refused. This only parses the text; nothing is contacted.
  CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0);
  if (rc == CURLUE_OK) return {};
  return fail("`" + text + "` is not an absolute URL (" + curl_url_strerror(rc) + ")");
}

}  // namespace ql::updater
