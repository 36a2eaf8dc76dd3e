#pragma once
// The one changelog, in the Debian format: each entry opens with "package (version) dist; …",
// holds "  * …" lines and closes with " -- maintainer  date".
#include <filesystem>
#include <string>

#include "support/result.hpp"

namespace ql::release {

// The text of the entry for `version` in the changelog at `path`: its lines without the two-space
// indent, blank lines around them dropped. An entry's version may carry a Debian revision
// ("3.5.0-1") or write a pre-release with "~" ("3.5.0~beta1" for 3.5.0-beta1). Fails when the file
// cannot be read or has no entry for `version`.
Result<std::string> changelog_entry(const std::filesystem::path& path, const std::string& version);

}  // namespace ql::release
