/*
 * Parses release announcements and checks the fields read from them or the exact error text. The
 * text goes through two steps: parse_announcement_body() turns it into JSON and notes repeated
 * top-level members, then read_announcement() checks the members and fills the result. A body
 * takes one of two forms, a dynamic one with the download at the top level and a static one with
 * an entry for each platform.
 */
#include "updater/announcement.hpp"

#include <gtest/gtest.h>

namespace ql::updater {
namespace {

// Runs both steps. A parse failure gets the prefix "not JSON: ", so it cannot pass for one of the
// reader's own messages in the table below.
Result<ReleaseAnnouncement> read(const std::string& text) {
  auto body = parse_announcement_body(text);
  if (!body) return fail("not JSON: " + body.error());
  return read_announcement(*body);
}

TEST(Announcement, ReadsTheDynamicForm) {
  // Both leading v's are dropped from the version, and the unknown member "extra" is no error.
  auto a = read(R"({"version": "vv3.4.2-rc.1", "notes": "Fixes", "pub_date": "2020-06-22T19:25:57Z",
                    "url": "https://h/q.tar.gz", "signature": "c2ln", "extra": [1, 2]})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->version.text(), "3.4.2-rc.1");
  EXPECT_EQ(a->notes, "Fixes");
  ASSERT_TRUE(a->pub_date);
  EXPECT_EQ(format_notice_date(*a->pub_date), "2020-06-22 19:25:57.0 +00:00:00");
  EXPECT_FALSE(a->platforms);
  EXPECT_EQ(a->url, "https://h/q.tar.gz");
  EXPECT_EQ(a->signature, "c2ln");
}

TEST(Announcement, StaticFormIgnoresTopLevelTarget) {
  // The top-level url and signature have types that the dynamic form would reject; they pass here
  // because "platforms" is present. Null notes and a null date count as not given.
  auto a = read(R"({"name": "3.4.2", "notes": null, "pub_date": null, "url": 5, "signature": false,
                    "platforms": {"linux-x86_64": {"url": "https://h/l.tar.gz", "signature": "bA==", "size": 9},
                                  "darwin-aarch64": {"url": "https://h/d.tar.gz", "signature": "ZA=="}}})");
  ASSERT_TRUE(a) << a.error();
  EXPECT_FALSE(a->notes);
  EXPECT_FALSE(a->pub_date);
  ASSERT_TRUE(a->platforms);
  ASSERT_EQ(a->platforms->size(), 2u);
  EXPECT_EQ(a->platforms->at("linux-x86_64").url, "https://h/l.tar.gz");
  EXPECT_EQ(a->platforms->at("darwin-aarch64").signature, "ZA==");
}

// Each body breaks one rule, or several to show which is reported first: with both url and
// signature missing, the url is named. "name" and "version" are two spellings of one field, so
// giving both, or "name" twice, is a duplicate `version`. The version is quoted after its leading
// v's are dropped, so "v" is shown as an empty text.
TEST(Announcement, ReaderMessages) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"([])", "invalid type: expected a release object, found array"},
      {R"({"notes": "x"})", "missing field `version`"},
      {R"({"version": "3.4.2", "name": "3.4.2"})", "duplicate field `version`"},
      {R"({"version": "3.4.2", "version": "3.4.3", "url": "https://h/a", "signature": "s"})",
       "duplicate field `version`"},
      {R"({"name": "3.4.2", "name": "3.4.3"})", "duplicate field `version`"},
      {R"({"version": "3.4.2", "notes": "a", "notes": "b"})", "duplicate field `notes`"},
      {R"({"version": 3})", "invalid type for `version`: expected a string, found number"},
      {R"({"name": null})", "invalid type for `name`: expected a string, found null"},
      {R"({"version": "V3.4.2"})", "invalid version `V3.4.2`: expected the major version number, found `V`"},
      {R"({"version": "v"})", "invalid version ``: expected the major version number, found the end of the text"},
      {R"({"version": "3.4.2", "notes": 1})", "invalid type for `notes`: expected a string or null, found number"},
      {R"({"version": "3.4.2", "pub_date": "2020-06-22"})",
       "invalid value for `pub_date`: expected `T` and the time of day after the date, found the end of the text"},
      {R"({"version": "3.4.2", "pub_date": {}})",
       "invalid type for `pub_date`: expected a string or null, found object"},
      {R"({"version": "3.4.2", "platforms": []})",
       "invalid type for `platforms`: expected an object or null, found array"},
      {R"({"version": "3.4.2", "platforms": {"linux-x86_64": "https://h/a"}})",
       "invalid type for `platforms.linux-x86_64`: expected an object, found string"},
      {R"({"version": "3.4.2", "platforms": {"linux-x86_64": {"signature": "s"}}})",
       "missing field `url` in `platforms.linux-x86_64`"},
      {R"({"version": "3.4.2", "platforms": {"linux-x86_64": {"url": "https://h/a"}}})",
       "missing field `signature` in `platforms.linux-x86_64`"},
      {R"({"version": "3.4.2", "platforms": {"x": {"url": "h/a", "signature": "s"}}})",
       "invalid value for `platforms.x.url`: `h/a` is not an absolute URL (Bad scheme)"},
      {R"({"version": "3.4.2", "platforms": {"x": {"url": "https://h/a", "signature": 7}}})",
       "invalid type for `platforms.x.signature`: expected a string, found number"},
      {R"({"version": "3.4.2"})", "the `url` field was not set on the updater response"},
      {R"({"version": "3.4.2", "url": null, "signature": "s"})", "the `url` field was not set on the updater response"},
      {R"({"version": "3.4.2", "url": "https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version": "3.4.2", "url": "https://h/a", "signature": null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "3.4.2", "url": ["https://h/a"], "signature": "s"})",
       "invalid type for `url`: expected a string, found array"},
      {R"({"version": "3.4.2", "url": "https://h:99999/a", "signature": "s"})",
       "invalid value for `url`: `https://h:99999/a` is not an absolute URL (Port number was not a decimal number "
       "between 0 and 65535)"},
  };
  // The whole message is compared, so a change of wording in the reader has to be made here too.
  for (const auto& c : cases) {
    auto a = read(c.body);
    ASSERT_FALSE(a) << c.body;
    EXPECT_EQ(a.error(), c.message) << c.body;
  }
}

TEST(Announcement, RepeatedMembersAreOnlyThoseOfTheTopLevelObject) {
  // "a" is listed once although it appears twice. The two url members sit inside "p", and each "c"
  // is in an object of its own, so neither is listed.
  auto body = parse_announcement_body(R"({"a": 1, "p": {"url": 1, "url": 2}, "a": 2, "b": [{"c": 1}, {"c": 2}]})");
  ASSERT_TRUE(body);
  EXPECT_EQ(body->repeated_members, std::vector<std::string>{"a"});
}

TEST(Announcement, BodyThatIsNotJsonKeepsTheParserMessage) {
  auto body = parse_announcement_body("<html>");
  ASSERT_FALSE(body);
  // The server test for the update check expects this same text behind "Updater error: ", so the
  // two have to change together.
  EXPECT_EQ(body.error(), "parse error at line 1, column 1: syntax error while parsing value - invalid literal; "
                          "last read: '<'");
}

}  // namespace
}  // namespace ql::updater
