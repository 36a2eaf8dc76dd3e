/*
 * Checks how content_type_for picks a MIME type from a path and a body. The cases fix the order of
 * the decision: an .svg path is settled first, then recognisable leading bytes win, then the
 * extension decides, and text/html is the default. Small helpers build the bodies, with ZIP and
 * tar headers reduced to the fields that these cases need.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/assets/content_type.hpp"

namespace ql::host::assets {
namespace {

// Takes a view so that the length comes from the sv literal. Built from a plain char pointer, a
// body such as the icon's, which starts with a zero byte, would end up empty.
std::string bytes(std::string_view text) { return std::string(text); }

// One ZIP local file header followed by the entry's name and its stored content.
std::string zip_entry(const std::string& name, const std::string& content) {
  // The first 26 bytes run up to the name length field; the signature and the version are set and
  // the rest, sizes and checksum included, stays zero.
  std::string header("PK\x03\x04\x0a\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 26);
  // The low byte of the two-byte name length, so names must stay below 256 bytes. The three zeros
  // after it are the high byte and an empty extra field, which completes the 30-byte header.
  header += static_cast<char>(name.size());
  header += std::string("\0\0\0", 3);
  return header + name + content;
}

std::string tar_header() {
  std::string block(512, '\0');
  block.replace(0, 8, "file.txt");
  // The tar signature sits at offset 257, behind the file name and other fields, so the first
  // bytes of the block say nothing about the type.
  block.replace(257, 6, std::string("ustar\0", 6));
  return block;
}

using namespace std::string_view_literals;

struct Case {
  std::string body;
  const char* path;
  const char* expected;
};

// Many paths contradict their body on purpose, such as a JPEG named photo.png, so a lookup by
// extension would fail. Some literals are split after a hex escape because the escape would
// otherwise swallow following letters that are hex digits: "\x1c" before "ftyp" would read as
// \x1cf. Near the end, "\x89PN" is too short for the PNG signature, and .png has no extension
// entry, so the default text/html applies.
TEST(ContentType, LeadingBytesDecideBeforeTheExtension) {
  const Case cases[] = {
      {bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv), "background.bin", "image/png"},
      {bytes("GIF89a\x01\0\x01\0"sv), "loading.txt", "image/gif"},
      {bytes("GIF87a\x01\0"sv), "old", "image/gif"},
      {bytes("\0\0\x01\0\x01\0\x10\x10"sv), "favicon.ico", "image/vnd.microsoft.icon"},
      {bytes("\0\0\x01\0\x01\0\x10\x10"sv), "favicon.bin", "image/vnd.microsoft.icon"},
      {bytes("\xFF\xD8\xFF\xE0\0\x10JFIF"sv), "photo.png", "image/jpeg"},
      {bytes("RIFF\x24\0\0\0WEBPVP8 "sv), "a", "image/webp"},
      {bytes("II*\0\x08\0\0\0"sv), "scan", "image/tiff"},
      {bytes("MM\0*\0\0\0\x08"sv), "scan", "image/tiff"},
      {bytes("BM6\0\0\0"sv), "icon", "image/bmp"},
      {bytes("\0\0\0\x1c"
             "ftypavif\0\0\0\0"sv),
       "a.mp4", "image/avif"},
      {bytes("\0\0\0\x18"
             "ftypheic\0\0\0\0"sv),
       "a.mp4", "image/heif"},
      {bytes("\0\0\0\x18"
             "ftypisom\0\0\x02\0"sv),
       "clip", "video/mp4"},
      {bytes("\0\0\0\x0CjP  \r\n\x87\n"sv), "a", "image/jp2"},
      {bytes("RIFF\x24\0\0\0WAVEfmt "sv), "a", "audio/x-wav"},
      {bytes("ID3\x03\0\0\0"sv), "a", "audio/mpeg"},
      {bytes("OggS\0\x02"sv), "a", "audio/ogg"},
      // Fonts: TrueType and OpenType share one type, whatever the extension says.
      {bytes("\0\x01\0\0\0\x0e\0\x80"sv), "Manrope-SemiBold.ttf", "application/font-sfnt"},
      {bytes("OTTO\0\x0b\0\x80"sv), "Font.otf", "application/font-sfnt"},
      {bytes("wOFF\0\x01\0\0"sv), "font.css", "font/woff"},
      {bytes("wOF2OTTO"sv), "font.css", "font/woff2"},
      // Executables and byte code; CAFEBABE is a class file or a fat binary by its version field.
      {bytes("\x7f"
             "ELF\x02\x01\x01"sv),
       "tool.js", "application/x-executable"},
      {bytes("\0asm\x01\0\0\0"sv), "module.js", "application/wasm"},
      {bytes("MZ\x90\0"sv), "setup.txt", "application/vnd.microsoft.portable-executable"},
      {bytes("\xCA\xFE\xBA\xBE\0\0\0\x34"sv), "Main.class", "application/java-vm"},
      {bytes("\xCA\xFE\xBA\xBE\0\0\0\x02"sv), "tool", "application/x-mach-binary"},
      // Documents and archives; ZIP-based formats before plain ZIP.
      {bytes("%PDF-1.7\n"sv), "manual.html", "application/pdf"},
      {zip_entry("data.bin", "x"), "bundle.json", "application/zip"},
      {zip_entry("mimetype", "application/epub+zip"), "book", "application/epub+zip"},
      {zip_entry("mimetype", "application/vnd.oasis.opendocument.text"), "a",
       "application/vnd.oasis.opendocument.text"},
      {zip_entry("[Content_Types].xml", "<x/>") + zip_entry("word/document.xml", "<w/>"), "a",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {zip_entry("xl/workbook.xml", "<w/>"), "a", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {bytes("\x1f\x8b\x08\0\0\0\0\0"sv), "java.tar.gz", "application/gzip"},
      {bytes("7z\xBC\xAF\x27\x1C\0\x04"sv), "a", "application/x-7z-compressed"},
      {bytes("\xFD"
             "7zXZ\0\0"sv),
       "a", "application/x-xz"},
      {bytes("Rar!\x1A\x07\0"sv), "a", "application/vnd.rar"},
      {tar_header(), "a.txt", "application/x-tar"},
      {bytes("{\\rtf1\\ansi"sv), "a.txt", "application/rtf"},
      // HTML and XML text, after leading white space, tag names in any case.
      {bytes("  \n<!DOCTYPE html>\n<html>"sv), "page.txt", "text/html"},
      {bytes("<HTML lang=\"ru\">"sv), "page.css", "text/html"},
      {bytes("<p>hi</p>"sv), "note.txt", "text/html"},
      {bytes("<!-- banner -->"sv), "note.txt", "text/html"},
      {bytes("\t<Div>x</Div>"sv), "note.js", "text/html"},
      {bytes("<?xml version=\"1.0\"?><feed/>"sv), "feed.txt", "text/xml"},
      // Openings that only look like HTML: the extension decides.
      {bytes("<abbr>x</abbr>"sv), "note.txt", "text/plain"},
      {bytes("<paragraph>"sv), "note.css", "text/css"},
      {bytes("<p"sv), "note.txt", "text/plain"},
      {bytes("\x89PN"sv), "cut.png", "text/html"},
      {bytes(""sv), "empty.txt", "text/plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.path, c.body), c.expected) << c.path << " " << c.expected;
}

// The body "plain words" matches no signature, which leaves the extension to decide. It is what
// follows the last ".": "main.6562b14a.js.LICENSE.txt" counts as txt, and "v1.2/notes" gives
// "2/notes", which is unknown and falls to the default. java.tar.gz also gets the default here,
// although real gzip bytes under that name are recognised.
TEST(ContentType, ExtensionTableAndItsDefault) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.bin", "application/octet-stream"},
      {"static/css/main.49fed793.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"static/js/main.6562b14a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"manifest.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"robots.txt", "text/plain"},
      {"main.6562b14a.js.LICENSE.txt", "text/plain"},
      {"static/js/main.6562b14a.js.map", "text/html"},
      {"java.tar.gz", "text/html"},
      {"a.", "text/html"},
      // Without a ".", the whole path is the extension.
      {"js", "text/javascript"},
      {"README", "text/html"},
      {"v1.2/notes", "text/html"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(content_type_for(path, "plain words"), expected) << path;
}

TEST(ContentType, SvgPathsSkipRecognition) {
  EXPECT_EQ(content_type_for("logo.svg", "<?xml version=\"1.0\"?><svg/>"), "image/svg+xml");
  // Even a clear PNG signature does not override an .svg path.
  EXPECT_EQ(content_type_for("logo.svg", "\x89PNG\r\n\x1a\n"), "image/svg+xml");
  // The exception covers svg alone, so svgz goes through recognition and its XML opening decides.
  EXPECT_EQ(content_type_for("logo.svgz", "<?xml version=\"1.0\"?><svg/>"), "text/xml");
  // Recognition by itself sees only XML, which is why the .svg path has to be handled before it.
  EXPECT_EQ(sniff_content_type("<?xml version=\"1.0\"?><svg/>"), "text/xml");
}

}  // namespace
}  // namespace ql::host::assets
