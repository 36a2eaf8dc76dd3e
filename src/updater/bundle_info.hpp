#pragma once
// What a bundle's Contents/Info.plist says, and the checks that tie a folder to the running
// program (before an update is offered) or to the announced build (before it replaces the bundle).
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace ql::updater {

struct BundleInfo {
  std::string executable;  // CFBundleExecutable: a plain file name in Contents/MacOS
  std::string version;     // CFBundleShortVersionString
};

// The two keys of an XML or binary property list; failure: what is missing, naming `where`.
Result<BundleInfo> parse_bundle_info(std::string_view bytes, std::string_view where = "Contents/Info.plist");

// The two keys of `bundle`/Contents/Info.plist (a regular file, not a link); failure: the reason.
Result<BundleInfo> read_bundle_info(const std::filesystem::path& bundle);

// Success when `bundle` is the running program's bundle: its name ends in ".app", its Info.plist
// names `executable`'s file name, and `executable` is that file in its Contents/MacOS; else why not.
Status check_running_bundle(const std::filesystem::path& bundle, const std::filesystem::path& executable);

// Success when the build unpacked at `tree` holds Contents/MacOS/`executable` as a regular
// executable file and an Info.plist naming that executable and `version`; else why not.
Status check_new_build(const std::filesystem::path& tree, std::string_view executable, std::string_view version);

}  // namespace ql::updater
