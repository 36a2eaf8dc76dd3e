#include "host/assets/scheme.hpp"

#include <cstdio>

#include "support/text.hpp"

namespace ql::host::assets {

namespace {

// The path part of a request URL, decoded: "" for the root and for other hosts.
std::string request_path(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::string prefix = std::string(kSchemeName) + "://localhost";
  std::string_view path = url.starts_with(prefix) ? url.substr(prefix.size()) : std::string_view();
  if (path.ends_with('/')) path.remove_suffix(1);
  return support::percent_decode_lossy(path);
}

// The path without its first character ("index.html" for the root): the table's key minus "/".
// `decoded` is UTF-8 throughout, so its first sequence is always whole.
std::string relative_path(const std::string& decoded) {
  if (decoded.empty()) return "index.html";
  return decoded.substr(support::next_code_point(decoded, 0).length);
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

}  // namespace ql::host::assets
