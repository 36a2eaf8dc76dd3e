#include "host/scheme.hpp"

#include <cstdio>

namespace ql {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" becomes the byte XY; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) << 4 | hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return bytes;
}

// Length of the valid UTF-8 prefix of the sequence at `at` (0 if the lead byte is invalid) and
// the full length the lead byte announces.
std::pair<std::size_t, std::size_t> utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, 1};
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
  else return {0, 1};
  std::size_t valid = 1;
  for (; valid < length && at + valid < text.size(); ++valid) {
    const unsigned char next = byte(at + valid);
    const bool in_range = valid == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!in_range) break;
  }
  return {valid, length};
}

// Every maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto [valid, length] = utf8_sequence(bytes, at);
    if (valid == length) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(kReplacement);
      at += valid == 0 ? 1 : valid;
    }
  }
  return text;
}

// The path part of a request URL, decoded: "" for the root and for other hosts.
std::string request_path(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::string prefix = std::string(kSchemeName) + "://localhost";
  std::string_view path = url.starts_with(prefix) ? url.substr(prefix.size()) : std::string_view();
  if (path.ends_with('/')) path.remove_suffix(1);
  return utf8_lossy(percent_decode(path));
}

// The path without its first character ("index.html" for the root): the table's key minus "/".
std::string relative_path(const std::string& decoded) {
  if (decoded.empty()) return "index.html";
  return decoded.substr(utf8_sequence(decoded, 0).second);
}

void report_fallback(const std::string& path) {
  const std::string line = "Asset `" + path + "` not found; fallback to " + path + ".html\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The key finally served for `path`, trying the ".html" and "/index.html" forms and the document.
const AssetEntry* resolve(const AssetTable& table, const std::string& path) {
  if (const AssetEntry* entry = table.find("/" + path)) return entry;
  report_fallback(path);
  for (const std::string& key : {"/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")})
    if (const AssetEntry* entry = table.find(key)) return entry;
  return nullptr;
}

}  // namespace

std::optional<SchemeResponse> answer_scheme_request(const AssetTable& table, const std::string& url) {
  const std::string path = relative_path(request_path(url));
  const AssetEntry* entry = resolve(table, path);
  if (!entry) return std::nullopt;
  // Decompressed afresh for every request: the program keeps no cache.
  std::optional<std::string> body = table.load(entry->key);
  if (!body) return std::nullopt;
  SchemeResponse response;
  response.content_type = content_type_for(path, *body);
  response.headers = {{"Access-Control-Allow-Origin", kSchemeOrigin}, {"Content-Type", response.content_type}};
  response.body = std::move(*body);
  return response;
}

}  // namespace ql
