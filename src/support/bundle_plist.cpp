/*
 * Reads two text keys from a property list with libplist and copies them out, so the result
 * outlives the parsed tree.
 */
#include "support/bundle_plist.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <type_traits>

#include "support/handles.hpp"

namespace ql::support {

namespace {

using PlistNode = Owned<std::remove_pointer_t<plist_t>, plist_free>;

std::optional<std::string> text_value(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  // The item still belongs to `dict` and must not be freed here, unlike the string fetched below,
  // which is the caller's to free.
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  plist_get_string_val(item, &value);
  Owned<char, std::free> owned(value);
  if (!owned || *owned.get() == '\0') return std::nullopt;
  return std::string(owned.get());
}

}  // namespace

std::optional<BundlePlist> parse_bundle_plist(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  PlistNode root(raw);
  // The root stays null when parsing fails, so this one test covers malformed bytes too.
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  return BundlePlist{.executable = text_value(root.get(), "CFBundleExecutable"),
                     .short_version = text_value(root.get(), "CFBundleShortVersionString")};
}

bool is_plain_file_name(std::string_view name) {
  // An empty name would pass, but text_value has already turned an empty value into none.
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace ql::support
