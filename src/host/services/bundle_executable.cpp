/*
 * Reads a bundle's property list whole, within a size limit, and hands back the executable name it
 * holds; a failure at any step ends as nullopt, without a reason.
 */
#include <fstream>
#include <iterator>

#include "host/services/process.hpp"
#include "support/bundle_plist.hpp"

namespace ql::host::services {

namespace {

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  // The size is checked before opening, so an oversized file is refused without reading any of it.
  if (error || size > support::kMaxPlistBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::string> bundle_executable(const std::filesystem::path& info_plist) {
  auto bytes = read_small_file(info_plist);
  if (!bytes) return std::nullopt;
  auto list = support::parse_bundle_plist(*bytes);
  if (!list || !list->executable || !support::is_plain_file_name(*list->executable)) return std::nullopt;
  return list->executable;
}

}  // namespace ql::host::services
