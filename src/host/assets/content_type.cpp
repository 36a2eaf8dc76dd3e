/*
 * Chooses the content type of a served body by running it through an ordered table of signature
 * tests, then falls back to a small extension table when nothing matches. content_type_for() joins
 * the two steps, and the small helpers at the top are the parts from which the table's tests are
 * built. Nothing here keeps state between calls. Both tables are constants holding views of string
 * literals, so the views the lookups return stay valid for the whole run.
 */
#include "host/assets/content_type.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace ql::host::assets {

namespace {

using namespace std::string_view_literals;

using Bytes = std::string_view;

// The size test has to come first: substr() throws when the offset lies past the end, and a short
// body must simply not match. With offset 257 and "ustar", a body needs at least 262 bytes.
bool has_at(Bytes body, std::size_t offset, Bytes magic) {
  return body.size() >= offset + magic.size() && body.substr(offset, magic.size()) == magic;
}

bool starts(Bytes body, Bytes magic) { return has_at(body, 0, magic); }

// The list holds views, so its literals are converted before any comparison; one that contains a
// NUL byte needs the sv suffix to keep its full length.
bool starts_any(Bytes body, std::initializer_list<Bytes> magics) {
  return std::any_of(magics.begin(), magics.end(), [body](Bytes m) { return starts(body, m); });
}

// The caller must have checked that four bytes exist at `offset`, as nothing is tested here.
std::uint32_t big_endian_u32(Bytes body, std::size_t offset) {
  std::uint32_t value = 0;
  // The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended over the bits
  // already gathered. The bytes 00 00 00 34 give 0x34, which is 52.
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(body[offset + i]);
  return value;
}

// ISO base media files ("ftyp" box first) carry their kind in the major brand.
bool ftyp_brand(Bytes body, std::initializer_list<Bytes> brands) {
  // The box's four-byte size comes before its type, so "ftyp" is at offset 4 and the major brand
  // at 8. Brands listed later in the box are not looked at.
  if (!has_at(body, 4, "ftyp")) return false;
  return std::any_of(brands.begin(), brands.end(), [body](Bytes b) { return has_at(body, 8, b); });
}

// Bytes 4 to 7 hold the chunk size, which differs from file to file and is skipped; the form name
// follows at 8.
bool riff_form(Bytes body, Bytes form) { return starts(body, "RIFF") && has_at(body, 8, form); }

// Java class files and fat Mach-O binaries share CAFEBABE; a fat binary has few architectures
// where a class file has its format version (45 and up).
bool java_class(Bytes body) {
  // The four bytes after the magic are the minor and major version of a class file, or the
  // architecture count of a fat binary. A class file of version 52 reads as 52 and passes, while a
  // binary with two architectures reads as 2 and does not.
  return starts(body, "\xCA\xFE\xBA\xBE") && body.size() >= 8 && big_endian_u32(body, 4) >= 45;
}

bool mach_o(Bytes body) {
  // The four plain magics are the 32-bit and 64-bit headers in both byte orders. CAFEBABE counts
  // as Mach-O only when java_class() declines it, which includes bodies too short to hold the
  // second word.
  return starts_any(body, {"\xFE\xED\xFA\xCE", "\xCE\xFA\xED\xFE", "\xFE\xED\xFA\xCF", "\xCF\xFA\xED\xFE"}) ||
         (starts(body, "\xCA\xFE\xBA\xBE") && !java_class(body));
}

// The name of the first stored file of a ZIP archive immediately followed by its content, as
// EPUB and OpenDocument files begin with their uncompressed "mimetype" entry.
bool zip_mimetype(Bytes body, Bytes mime) {
  // A local file header has 30 fixed bytes, then the name. "mimetype" takes 8 more, so the content
  // starts at 38, provided the header has no extra field. The type is matched as a prefix, so
  // longer types that begin with `mime` match too.
  return starts(body, "PK\x03\x04") && has_at(body, 30, "mimetype") && has_at(body, 38, mime);
}

// Office Open XML packages name their part folders in the first local headers.
bool zip_has_entry_prefix(Bytes body, Bytes prefix) {
  // Limits the search to the first 8 KiB, so a large archive costs no more than a small one; a
  // part folder first named beyond that is not found.
  const Bytes head = body.substr(0, std::min<std::size_t>(body.size(), 8192));
  // Jumps from one header signature to the next instead of following the recorded sizes.
  // Continuing at `at + 4` steps over the signature just examined.
  for (std::size_t at = head.find("PK\x03\x04"sv); at != Bytes::npos; at = head.find("PK\x03\x04"sv, at + 4)) {
    // Guarantees that the whole fixed header is present before its length bytes at 26 and 27 are
    // read. Later signatures would lie even closer to the end, so the scan can stop.
    if (at + 30 > head.size()) break;
    // The name length is stored low byte first: 11 00 gives 17, the length of "word/document.xml".
    const std::size_t name_length =
        static_cast<unsigned char>(head[at + 26]) | static_cast<unsigned char>(head[at + 27]) << 8;
    // The length condition stops a shorter name from matching with the help of the bytes that
    // follow it.
    if (has_at(head, at + 30, prefix) && prefix.size() <= name_length) return true;
  }
  return false;
}

// Searches the start of the file for the document type as plain text rather than parsing the EBML
// elements. substr() shortens the 4096 to what the body has.
bool matroska_doc(Bytes body, Bytes doc_type) {
  return starts(body, "\x1A\x45\xDF\xA3") && body.substr(0, 4096).find(doc_type) != Bytes::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A body of nothing but whitespace yields an empty view, which then matches no opening.
Bytes skip_space(Bytes body) {
  std::size_t i = 0;
  while (i < body.size() && is_space(body[i])) ++i;
  return body.substr(i);
}

// Only `text` is folded to upper case, so `pattern` must be written in capitals; a lower-case
// letter in it could never match.
bool iequals_prefix(Bytes text, Bytes pattern) {
  if (text.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Folds ASCII letters alone, without regard to the locale: 'a' is 97 and becomes 65, 'A'.
    // Other bytes are compared unchanged.
    const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
    if (c != pattern[i]) return false;
  }
  return true;
}

// An opening tag or comment that only HTML starts with, ended by a space or ">".
bool html_text(Bytes body) {
  // clang-format off
  static constexpr std::array<Bytes, 17> kOpenings = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",  "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR", "<P",   "<!--"};
  // clang-format on
  const Bytes text = skip_space(body);
  // The character after the opening decides between tags that share a beginning. "<body>" fails
  // against "<B" because an "o" follows, then matches "<BODY". The size test keeps that character
  // inside the text, so a body that ends right after the tag name is no match.
  return std::any_of(kOpenings.begin(), kOpenings.end(), [text](Bytes opening) {
    return iequals_prefix(text, opening) && text.size() > opening.size() &&
           (text[opening.size()] == ' ' || text[opening.size()] == '>');
  });
}

// Unlike the HTML openings, the declaration is matched in lower case only.
bool xml_text(Bytes body) { return starts(skip_space(body), "<?xml"); }

// One row of the ordered table below. A row that accepts a subset of another's bodies has to stand
// above it: Canon CR2 above TIFF, Debian packages above Unix archives, and EPUB and the office
// formats above ZIP.
struct Signature {
  std::string_view mime;
  // A plain function pointer keeps the table constexpr, so a test may be a named function or a
  // lambda without captures. Literals with NUL bytes in them need the sv suffix: without it
  // "\0asm" would turn into an empty view, which every body starts with.
  bool (*matches)(Bytes body);
};

// First match wins, so narrower formats come before the containers they are built on.
// clang-format off
constexpr Signature kSignatures[] = {
    // Executables and byte code.
    {"application/wasm", [](Bytes b) { return starts(b, "\0asm\x01\0\0\0"sv); }},
    {"application/x-executable", [](Bytes b) { return starts(b, "\x7F" "ELF"); }},
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return starts(b, "MZ"); }},
    {"application/java-vm", java_class},
    {"application/x-mach-binary", mach_o},
    {"application/vnd.android.dex", [](Bytes b) { return starts(b, "dex\n"); }},
    {"application/vnd.android.dey", [](Bytes b) { return starts(b, "dey\n"); }},
    {"application/x-lua-bytecode", [](Bytes b) { return starts(b, "\x1BLua"); }},
    {"application/x-shockwave-flash", [](Bytes b) { return starts_any(b, {"CWS", "FWS", "ZWS"}); }},
    // E-books.
    {"application/epub+zip", [](Bytes b) { return zip_mimetype(b, "application/epub+zip"); }},
    {"application/x-mobipocket-ebook", [](Bytes b) { return has_at(b, 60, "BOOKMOBI"); }},
    // Images.
    {"image/jpeg", [](Bytes b) { return starts(b, "\xFF\xD8\xFF"); }},
    {"image/jp2", [](Bytes b) { return starts(b, "\0\0\0\x0CjP  \r\n\x87\n"sv); }},
    {"image/png", [](Bytes b) { return starts(b, "\x89PNG\r\n\x1A\n"); }},
    {"image/gif", [](Bytes b) { return starts_any(b, {"GIF87a", "GIF89a"}); }},
    {"image/webp", [](Bytes b) { return riff_form(b, "WEBP"); }},
    {"image/x-canon-cr2", [](Bytes b) { return starts_any(b, {"II*\0"sv, "MM\0*"sv}) && has_at(b, 8, "CR"); }},
    {"image/tiff", [](Bytes b) { return starts_any(b, {"II*\0"sv, "MM\0*"sv}); }},
    {"image/bmp", [](Bytes b) { return starts(b, "BM"); }},
    {"image/vnd.ms-photo", [](Bytes b) { return starts(b, "II\xBC"); }},
    {"image/vnd.adobe.photoshop", [](Bytes b) { return starts(b, "8BPS"); }},
    {"image/vnd.microsoft.icon", [](Bytes b) { return starts(b, "\0\0\x01\0"sv); }},
    {"image/avif", [](Bytes b) { return ftyp_brand(b, {"avif", "avis"}); }},
    {"image/heif", [](Bytes b) { return ftyp_brand(b, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"}); }},
    {"image/jxl", [](Bytes b) { return starts_any(b, {"\xFF\x0A", "\0\0\0\x0CJXL \r\n\x87\n"sv}); }},
    // Video.
    {"video/mp4", [](Bytes b) {
       // Brands are four bytes and compared exactly, so shorter names are padded with spaces, as
       // in "F4V ". A three-letter entry such as "3gp" further down covers the whole family,
       // "3gp4" and "3gp5" included.
       return ftyp_brand(b, {"avc1", "dash", "iso2", "iso3", "iso4", "iso5", "iso6", "isom", "mmp4", "mp41",
                             "mp42", "mp4v", "mp71", "MSNV", "NDAS", "NDSC", "NSDC", "NSDH", "NDSM", "NDSP",
                             "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "F4V ", "F4P "});
     }},
    {"video/x-m4v", [](Bytes b) { return ftyp_brand(b, {"M4V "}); }},
    {"video/quicktime", [](Bytes b) { return ftyp_brand(b, {"qt  "}) || has_at(b, 4, "moov"); }},
    {"video/3gpp", [](Bytes b) { return ftyp_brand(b, {"3gp"}); }},
    {"video/webm", [](Bytes b) { return matroska_doc(b, "webm"); }},
    {"video/x-matroska", [](Bytes b) { return matroska_doc(b, "matroska"); }},
    {"video/x-msvideo", [](Bytes b) { return riff_form(b, "AVI "); }},
    {"video/x-ms-wmv", [](Bytes b) { return starts(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); }},
    {"video/mpeg", [](Bytes b) { return starts_any(b, {"\0\0\x01\xBA"sv, "\0\0\x01\xB3"sv}); }},
    {"video/x-flv", [](Bytes b) { return starts(b, "FLV\x01"); }},
    // Audio.
    {"audio/midi", [](Bytes b) { return starts(b, "MThd"); }},
    {"audio/mpeg", [](Bytes b) { return starts_any(b, {"ID3", "\xFF\xFB", "\xFF\xF3", "\xFF\xF2"}); }},
    {"audio/m4a", [](Bytes b) { return ftyp_brand(b, {"M4A "}); }},
    {"audio/ogg", [](Bytes b) { return starts(b, "OggS"); }},
    {"audio/x-flac", [](Bytes b) { return starts(b, "fLaC"); }},
    {"audio/x-wav", [](Bytes b) { return riff_form(b, "WAVE"); }},
    {"audio/amr", [](Bytes b) { return starts(b, "#!AMR\n"); }},
    {"audio/aac", [](Bytes b) { return starts_any(b, {"\xFF\xF1", "\xFF\xF9"}); }},
    {"audio/x-aiff", [](Bytes b) { return starts(b, "FORM") && has_at(b, 8, "AIFF"); }},
    {"audio/x-dsf", [](Bytes b) { return starts(b, "DSD "); }},
    {"audio/x-ape", [](Bytes b) { return starts(b, "MAC "); }},
    // Fonts.
    {"font/woff", [](Bytes b) { return starts(b, "wOFF"); }},
    {"font/woff2", [](Bytes b) { return starts(b, "wOF2"); }},
    {"application/font-sfnt", [](Bytes b) { return starts_any(b, {"\0\x01\0\0\0"sv, "OTTO"}); }},
    // Office documents.
    {"application/x-ole-storage", [](Bytes b) { return starts(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     [](Bytes b) { return starts(b, "PK\x03\x04") && zip_has_entry_prefix(b, "word/"); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     [](Bytes b) { return starts(b, "PK\x03\x04") && zip_has_entry_prefix(b, "xl/"); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     [](Bytes b) { return starts(b, "PK\x03\x04") && zip_has_entry_prefix(b, "ppt/"); }},
    {"application/vnd.oasis.opendocument.text",
     [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.text"); }},
    {"application/vnd.oasis.opendocument.spreadsheet",
     [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.spreadsheet"); }},
    {"application/vnd.oasis.opendocument.presentation",
     [](Bytes b) { return zip_mimetype(b, "application/vnd.oasis.opendocument.presentation"); }},
    // Archives and other containers.
    {"application/zip", [](Bytes b) { return starts_any(b, {"PK\x03\x04", "PK\x05\x06", "PK\x07\x08"}); }},
    {"application/x-tar", [](Bytes b) { return has_at(b, 257, "ustar"); }},
    {"application/vnd.rar", [](Bytes b) { return starts(b, "Rar!\x1A\x07"); }},
    {"application/gzip", [](Bytes b) { return starts(b, "\x1F\x8B\x08"); }},
    {"application/x-bzip2", [](Bytes b) { return starts(b, "BZh"); }},
    {"application/x-7z-compressed", [](Bytes b) { return starts(b, "7z\xBC\xAF\x27\x1C"); }},
    {"application/x-xz", [](Bytes b) { return starts(b, "\xFD" "7zXZ\0"sv); }},
    {"application/zstd", [](Bytes b) { return starts(b, "\x28\xB5\x2F\xFD"); }},
    {"application/x-lzip", [](Bytes b) { return starts(b, "LZIP"); }},
    {"application/x-compress", [](Bytes b) { return starts_any(b, {"\x1F\x9D", "\x1F\xA0"}); }},
    {"application/pdf", [](Bytes b) { return starts(b, "%PDF"); }},
    {"application/rtf", [](Bytes b) { return starts(b, "{\\rtf"); }},
    {"application/postscript", [](Bytes b) { return starts(b, "%!"); }},
    {"application/vnd.sqlite3", [](Bytes b) { return starts(b, "SQLite format 3\0"sv); }},
    {"application/x-nintendo-nes-rom", [](Bytes b) { return starts(b, "NES\x1A"); }},
    {"application/x-google-chrome-extension", [](Bytes b) { return starts(b, "Cr24"); }},
    {"application/vnd.ms-cab-compressed", [](Bytes b) { return starts_any(b, {"MSCF", "ISc("}); }},
    {"application/vnd.debian.binary-package", [](Bytes b) { return starts(b, "!<arch>\ndebian-binary"); }},
    {"application/x-unix-archive", [](Bytes b) { return starts(b, "!<arch>\n"); }},
    {"application/x-rpm", [](Bytes b) { return starts(b, "\xED\xAB\xEE\xDB"); }},
    {"application/x-cpio", [](Bytes b) { return starts_any(b, {"\xC7\x71", "\x71\xC7", "070707", "070701", "070702"}); }},
    {"application/dicom", [](Bytes b) { return has_at(b, 128, "DICM"); }},
    // Text kinds.
    {"text/html", html_text},
    {"text/xml", xml_text},
    {"text/x-shellscript", [](Bytes b) { return starts(b, "#!/"); }},
};
// clang-format on

struct Extension {
  // Written without the dot and in lower case, as the lookup compares it exactly.
  std::string_view extension;
  std::string_view mime;
};

// clang-format off
constexpr Extension kExtensions[] = {
    {"bin", "application/octet-stream"}, {"css", "text/css"},   {"less", "text/css"},
    {"sass", "text/css"},                {"styl", "text/css"},  {"csv", "text/csv"},
    {"html", "text/html"},               {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},           {"mjs", "text/javascript"},
    {"json", "application/json"},        {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},                {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},            {"txt", "text/plain"},
};
// clang-format on

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  // A Word document fails the EPUB test, matches the row that looks for "word/" and returns there,
  // before the general ZIP row is reached.
  for (const Signature& signature : kSignatures)
    if (signature.matches(body)) return signature.mime;
  return std::nullopt;
}

std::string_view content_type_from_extension(std::string_view path) {
  // Only the last dot counts, so "app.min.js" gives "js". The search covers the whole path: in
  // "v1.2/readme" the text after the dot is "2/readme", which is not in the table.
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const Extension& entry : kExtensions)
    if (entry.extension == extension) return entry.mime;
  return "text/html";
}

std::string content_type_for(const std::string& path, std::string_view body) {
  // An SVG often opens with an XML declaration or a comment, which the signatures would report as
  // text/xml or text/html. The extension gives image/svg+xml instead.
  if (!path.ends_with(".svg")) {
    const auto sniffed = sniff_content_type(body);
    if (sniffed && *sniffed != "text/plain") return std::string(*sniffed);
  }
  // Stylesheets, scripts and JSON usually have no signature and get their type here: "body {"
  // matches no row, so "main.css" becomes text/css.
  return std::string(content_type_from_extension(path));
}

}  // namespace ql::host::assets
