#pragma once
// The update archive: a gzip-compressed tar of a bundle's Contents tree, Contents at the top level.
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace ql::release {

// Writes the archive of `bundle`/Contents to `archive`, keeping modes, times and links; the version
// packed (the Info.plist's). Fails, writing nothing, when the bundle is not one a loader would
// install: no Info.plist naming an executable program in Contents/MacOS and a Semantic Versioning
// version; or when a file cannot be read.
Result<std::string> pack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& archive);

// The CFBundleShortVersionString of the Contents/Info.plist inside the update `archive`.
Result<std::string> archive_version(const std::filesystem::path& archive);

}  // namespace ql::release
