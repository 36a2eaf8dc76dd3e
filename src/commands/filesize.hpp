#pragma once
#include <cstdint>
#include <string>

#include "support/result.hpp"

namespace ql::commands {

// `checkfilesize`: the Content-Length of a GET of `url` as decimal digits, body never read.
Result<std::string> checkfilesize(const std::string& url);

// `getfilesize`: the size of `path`, links followed; "path: {path}: {os error}" on failure.
Result<std::uint64_t> getfilesize(const std::string& path);

}  // namespace ql::commands
