#pragma once
// The update archive: a gzip-compressed tar of a bundle's Contents tree, Contents at the top level.
#include <filesystem>

#include "support/result.hpp"

namespace ql::release {

// Writes the archive of `bundle`/Contents to `archive`, keeping modes, times and links; fails when
// the bundle has no Contents folder or a file cannot be read.
Status pack_bundle(const std::filesystem::path& bundle, const std::filesystem::path& archive);

}  // namespace ql::release
