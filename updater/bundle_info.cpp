/*
 * Reads the program name and version from a bundle's Info.plist and judges bundles by them.
 * check_running_bundle confirms that a folder really is the bundle the running program belongs to;
 * check_new_build confirms that an unpacked tree holds the expected program at the announced
 * version. Both go through read_bundle_info, which bounds and reads the file before
 * parse_bundle_info interprets it. Failures come back as text that says which condition was not
 * met.
 */
#include "updater/bundle_info.hpp"

#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/handles.hpp"
#include "support/os_error.hpp"

namespace ql::updater {

namespace fs = std::filesystem;

namespace {

using PlistNode = Owned<std::remove_pointer_t<plist_t>, plist_free>;

// A property list is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxPlistBytes = 1 << 20;

// A missing key, a value of another type and an empty string all end in the same error, so callers
// never receive an empty value.
Result<std::string> string_value(plist_t dict, const char* key, std::string_view where) {
  plist_t item = plist_dict_get_item(dict, key);
  char* value = nullptr;
  if (item != nullptr && plist_get_node_type(item) == PLIST_STRING) plist_get_string_val(item, &value);
  // libplist hands out an allocated copy, which is released on each return path; the result is a
  // separate std::string.
  Owned<char, std::free> owned(value);
  if (!owned || *owned.get() == '\0') return fail(std::string(where) + " has no " + key + " text");
  return std::string(owned.get());
}

Result<std::string> read_plist_file(const fs::path& path, std::string_view where) {
  std::error_code error;
  // symlink_status does not follow a link at the path itself, so a linked Info.plist is refused
  // even when its target is a regular file.
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return fail(std::string(where) + " is missing or not a plain file");
  const auto size = fs::file_size(path, error);
  if (error || size > kMaxPlistBytes) return fail(std::string(where) + " is not a property list");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + std::string(where) + ": " + last_os_error_text());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The name is compared with a file in Contents/MacOS, so it must not lead to another folder. The
// empty name is already refused by string_value.
bool is_plain_name(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Result<BundleInfo> parse_bundle_info(std::string_view bytes, std::string_view where) {
  plist_t raw = nullptr;
  // Empty input leaves raw null and ends in the same error as unparsable bytes.
  if (!bytes.empty()) plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
  PlistNode root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
    return fail(std::string(where) + " is not a property list");
  auto executable = string_value(root.get(), "CFBundleExecutable", where);
  if (!executable) return std::unexpected(executable.error());
  if (!is_plain_name(*executable))
    return fail(std::string(where) + " names the program `" + *executable + "`, which is not a file name");
  auto version = string_value(root.get(), "CFBundleShortVersionString", where);
  if (!version) return std::unexpected(version.error());
  return BundleInfo{.executable = std::move(*executable), .version = std::move(*version)};
}

Result<BundleInfo> read_bundle_info(const fs::path& bundle) {
  auto bytes = read_plist_file(bundle / "Contents" / "Info.plist", "Contents/Info.plist");
  if (!bytes) return std::unexpected(bytes.error());
  return parse_bundle_info(*bytes);
}

Status check_running_bundle(const fs::path& bundle, const fs::path& executable) {
  const auto name = bundle.filename().string();
  const auto why_not = [&](const std::string& reason) {
    return fail(bundle.string() + " is not the loader's application bundle: " + reason);
  };
  // ".app" alone has no name before the ending and is refused, as is a path with a trailing slash,
  // whose filename is empty.
  if (name.size() <= 4 || !name.ends_with(".app")) return why_not("its name does not end in .app");
  // The comparison is on path text with "." and ".." folded; links are not resolved, so both paths
  // must be spelled through the same folders.
  if (executable.parent_path().lexically_normal() != (bundle / "Contents" / "MacOS").lexically_normal())
    return why_not("the running program " + executable.string() + " is not in its Contents/MacOS folder");
  auto info = read_bundle_info(bundle);
  if (!info) return why_not(info.error());
  // The right folder is not enough: a helper program started from the same Contents/MacOS would
  // pass the test above but not this one.
  if (info->executable != executable.filename().string())
    return why_not("Contents/Info.plist names the program `" + info->executable + "`, not the running `" +
                   executable.filename().string() + "`");
  return {};
}

// Here `tree` is the bundle's root itself, with Contents directly inside; its own name is not
// looked at, so a temporary folder will do.
Status check_new_build(const fs::path& tree, std::string_view executable, std::string_view version) {
  const auto program = "Contents/MacOS/" + std::string(executable);
  struct stat info;
  // lstat reports a link as a link, so one standing in the program's place does not count as a
  // program.
  if (lstat((tree / program).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("it holds no program " + program);
  // Only the owner's execute bit is looked at; mode 0644 fails, 0744 passes.
  if ((info.st_mode & S_IXUSR) == 0) return fail(program + " is not executable");
  auto bundle = read_bundle_info(tree);
  if (!bundle) return std::unexpected(bundle.error());
  if (bundle->executable != executable)
    return fail("Contents/Info.plist names the program `" + bundle->executable + "`, not `" + std::string(executable) +
                "`");
  // Versions are compared as exact text, so "1.2" does not match "1.2.0", nor "v1.2.0" match
  // "1.2.0".
  if (bundle->version != version)
    return fail("it is version " + bundle->version + ", not the announced " + std::string(version));
  return {};
}

}  // namespace ql::updater
