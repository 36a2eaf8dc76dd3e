#pragma once
#include <string>

#include "support/result.hpp"

namespace ql::commands {

// `unzip`: extracts the ZIP archive `path` into the folder `output`, through a staging folder
// beside it: each top-level entry of the archive replaces the output's whole once all of it is
// written; nothing is ever written outside `output` and that folder. Nothing on success, or the
// failure text of the first failing entry (the top-level entries complete before it are placed).
Status unzip(const std::string& path, const std::string& output);

}  // namespace ql::commands
