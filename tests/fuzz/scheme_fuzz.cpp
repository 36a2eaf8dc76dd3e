// libFuzzer target: request URLs on the page scheme answered from a small asset table. Every URL
// gets a whole file of the table (the document when nothing else fits), never anything else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/assets/scheme.hpp"
#include "unit/host/assets/small_table.hpp"

namespace {

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"/index.html", "<!doctype html><title>document</title>"},
    {"/index.js", "import './api/index.js';"},
    {"/api/index.js", "export const api = {};"},
    {"/styles/main.css", "body { margin: 0 }"},
    {"/media/logo.png", std::string("\x89PNG\r\n\x1a\n", 8)},
    {"/about.html", "<p>about</p>"},
    {"/guide/index.html", "<p>guide</p>"},
    {"/\xD0\xB8\xD0\xBC\xD1\x8F.txt", "non-ASCII name"},
};

const ql::host::assets::AssetTable& table() {
  static const ql::test::SmallTable files(kFiles);
  static const ql::host::assets::AssetTable table = files.table();
  return table;
}

bool is_table_content(const std::string& body) {
  for (const auto& [key, content] : kFiles)
    if (content == body) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  auto response = ql::host::assets::answer_scheme_request(table(), url);
  if (!response || !is_table_content(response->body) || response->content_type.empty()) __builtin_trap();
  if (response->headers.size() != 2 || response->headers[0].second != ql::host::assets::kSchemeOrigin ||
      response->headers[1].second != response->content_type)
    __builtin_trap();
  return 0;
}
