#pragma once
#include <string>

#include "support/result.hpp"

namespace ql::commands {

// `archfinder`: the uname machine field, invalid UTF-8 replaced, in the page's names
// (architecture_name).
Result<std::string> archfinder();

// The page knows "i386", "arm64" and "x86_64"; Linux reports 32-bit x86 as "i386" to "i686" and
// 64-bit ARM as "aarch64". Those map onto the page's names; any other name passes unchanged.
std::string architecture_name(std::string machine);

// `java_check`: `java` -version; its exit code.
Result<int> java_check(const std::string& java);

// `chmod`: chmod -R 0755 `path`; chmod's exit code.
Result<int> chmod_tree(const std::string& path);

}  // namespace ql::commands
