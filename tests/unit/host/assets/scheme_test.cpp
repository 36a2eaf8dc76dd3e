/*
 * Turns request URLs into responses and checks the body, the content type, the headers and the
 * stderr text of each. Plain texts are compressed into a SmallTable, whose AssetTable is handed to
 * answer_scheme_request together with one URL at a time. The first test walks a list of URLs over
 * a table that has an index document; the second uses a table without one and with a damaged
 * entry, to reach the requests that yield nothing. Stderr is captured around the calls, so the
 * cases also fix when the function has to stay silent.
 */
#include <gtest/gtest.h>

#include "host/assets/scheme.hpp"
#include "small_table.hpp"

namespace ql::host::assets {
namespace {

const std::string kDocument = "<!doctype html>\n<html><body>doc</body></html>\n";
const std::string kStyle = "body { margin: 0 }\n";
const std::string kSourceMap = R"({"version":3,"file":"main.6562b14a.js","mappings":"AAAA"})";
// The explicit length of 8 keeps the zero bytes. Built from the literal alone, the string would
// end at the first byte and be empty, and the test would no longer show that binary content
// survives unchanged.
const std::string kFont = std::string("\0\x01\0\0\0\x0f\0\x80", 8) + "glyf";

// Keys are decoded paths with a leading slash. The about page and the guide page are stored only
// under their full names, so `about` and `guide/` can be answered only by the first and the second
// fallback.
test::SmallTable page_files() {
  return test::SmallTable({
      {"/index.html", kDocument},
      {"/static/css/main.49fed793.css", kStyle},
      {"/static/js/main.6562b14a.js.map", kSourceMap},
      {"/static/media/Manrope-SemiBold.0a3797b8dd78c25ef6b4.ttf", kFont},
      {"/about.html", "<p>about</p>"},
      {"/guide/index.html", "<p>guide</p>"},
      {"/caf\xC3\xA9.txt", "coffee"},
  });
}

// An empty stderr_text is itself an expectation: the request must log nothing.
struct Case {
  const char* url;
  std::string body;
  const char* content_type;
  std::string stderr_text;
};

TEST(SchemeRequest, ResolvesPathsAsTheDocumentedAlgorithmDoes) {
  // Take `/guide/`: one trailing slash goes, `guide` is not stored, `guide.html` is not either,
  // and `guide/index.html` answers, while the logged line still names `guide.html`. With
  // `/guide//` the remaining `guide/` matches nothing, so the index document answers.
  const Case cases[] = {
      {"quillore://localhost", kDocument, "text/html", ""},
      {"quillore://localhost/", kDocument, "text/html", ""},
      {"quillore://localhost/index.html", kDocument, "text/html", ""},
      {"quillore://localhost/?tab=1#top", kDocument, "text/html", ""},
      {"quillore://localhost/static/css/main.49fed793.css?v=2#section", kStyle, "text/css", ""},
      {"quillore://localhost/static/css/main.49fed793.css#a?b", kStyle, "text/css", ""},
      {"quillore://localhost/static%2Fcss%2Fmain.49fed793.css", kStyle, "text/css", ""},
      {"quillore://localhost/static/js/main.6562b14a.js.map", kSourceMap, "text/html", ""},
      {"quillore://localhost/static/media/Manrope-SemiBold.0a3797b8dd78c25ef6b4.ttf", kFont, "application/font-sfnt",
       ""},
      {"quillore://localhost/caf%C3%A9.txt", "coffee", "text/plain", ""},
      // Another host or scheme: the path is empty, so the document answers.
      {"quillore://example.com/static/css/main.49fed793.css", kDocument, "text/html", ""},
      {"https://localhost/static/css/main.49fed793.css", kDocument, "text/html", ""},
      // Fallbacks: path + ".html", path + "/index.html", then the document; one line for the first.
      {"quillore://localhost/nope", kDocument, "text/html", "Asset `nope` not found; fallback to nope.html\n"},
      {"quillore://localhost/about", "<p>about</p>", "text/html", "Asset `about` not found; fallback to about.html\n"},
      {"quillore://localhost/guide/", "<p>guide</p>", "text/html", "Asset `guide` not found; fallback to guide.html\n"},
      {"quillore://localhost/static/js/main.js?x", kDocument, "text/html",
       "Asset `static/js/main.js` not found; fallback to static/js/main.js.html\n"},
      // Only one trailing "/" is removed.
      {"quillore://localhost/guide//", kDocument, "text/html", "Asset `guide/` not found; fallback to guide/.html\n"},
      // A "%" without two hex digits stays; bytes that are not UTF-8 become U+FFFD.
      {"quillore://localhost/100%zz", kDocument, "text/html", "Asset `100%zz` not found; fallback to 100%zz.html\n"},
      {"quillore://localhost/%FF%FEx", kDocument, "text/html",
       "Asset `\uFFFD\uFFFDx` not found; fallback to \uFFFD\uFFFDx.html\n"},
      {"quillore://localhost/caf%C3", kDocument, "text/html",
       "Asset `caf\uFFFD` not found; fallback to caf\uFFFD.html\n"},
      {"quillore://localhost/%E2%82.", kDocument, "text/html", "Asset `\uFFFD.` not found; fallback to \uFFFD..html\n"},
      {"quillore://localhost/%C0%AF", kDocument, "text/html",
       "Asset `\uFFFD\uFFFD` not found; fallback to \uFFFD\uFFFD.html\n"},
      {"quillore://localhost/%ED%A0%80", kDocument, "text/html",
       "Asset `\uFFFD\uFFFD\uFFFD` not found; fallback to \uFFFD\uFFFD\uFFFD.html\n"},
      // Without a leading "/", the first character is removed all the same.
      {"quillore://localhostabout", kDocument, "text/html", "Asset `bout` not found; fallback to bout.html\n"},
  };
  // The SmallTable owns the keys and the compressed bytes, so it is held in a named object that
  // lives as long as the AssetTable made from it.
  const test::SmallTable files = page_files();
  const AssetTable table = files.table();
  for (const Case& c : cases) {
    // Capture restarts for each URL, so a line is charged to the request that wrote it. It is read
    // back before ASSERT_TRUE, which leaves the test on failure and would otherwise leave the
    // capture running.
    testing::internal::CaptureStderr();
    const auto response = answer_scheme_request(table, c.url);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text) << c.url;
    ASSERT_TRUE(response) << c.url;
    EXPECT_EQ(response->body, c.body) << c.url;
    EXPECT_EQ(response->content_type, c.content_type) << c.url;
    // Comparing whole vectors fixes the order and rules out further headers. The allowed origin is
    // the same even when the request named another host or scheme.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", "quillore://localhost"}, {"Content-Type", c.content_type}};
    EXPECT_EQ(response->headers, headers) << c.url;
  }
}

TEST(SchemeRequest, FailsOnlyWithoutADocumentOrWithBrokenData) {
  test::SmallTable no_document({{"/app.css", kStyle}});
  // This entry is found under its key but its two stored bytes do not unpack to the four recorded
  // ones.
  no_document.add_raw("/broken.js", {0x1b, 0x03}, 4);
  const AssetTable table = no_document.table();

  testing::internal::CaptureStderr();
  EXPECT_EQ(answer_scheme_request(table, "quillore://localhost/missing"), std::nullopt);
  EXPECT_EQ(answer_scheme_request(table, "quillore://localhost/"), std::nullopt);
  EXPECT_EQ(answer_scheme_request(table, "quillore://localhost/broken.js"), std::nullopt);
  // Three requests give two lines: the damaged file was found, so no fallback is logged for it.
  // The root request is looked up as `index.html` and goes through the same fallbacks as other
  // names, hence `index.html.html`.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Asset `missing` not found; fallback to missing.html\n"
                                                    "Asset `index.html` not found; fallback to index.html.html\n");
  // A missing index document does not stop files that are present from being served.
  ASSERT_TRUE(answer_scheme_request(table, "quillore://localhost/app.css"));
}

}  // namespace
}  // namespace ql::host::assets
