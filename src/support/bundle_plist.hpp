#pragma once
// The two keys the loader reads from an application bundle's Contents/Info.plist: the one reading
// of the property list that the updater and the relaunch share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ql::support {

// A property list is a few kilobytes; anything far larger is not one.
inline constexpr std::uintmax_t kMaxPlistBytes = 1 << 20;

struct BundlePlist {
  std::optional<std::string> executable;     // CFBundleExecutable, when a non-empty text
  std::optional<std::string> short_version;  // CFBundleShortVersionString, when a non-empty text
};

// The keys of the XML or binary property list `bytes`; nothing when `bytes` is not a property list
// whose root is a dictionary (empty bytes included).
std::optional<BundlePlist> parse_bundle_plist(std::string_view bytes);

// Whether CFBundleExecutable's `name` is a plain file name in Contents/MacOS: not "." or "..", no "/".
bool is_plain_file_name(std::string_view name);

}  // namespace ql::support
