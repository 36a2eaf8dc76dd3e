#include "commands/unzip.hpp"

namespace ql::commands {

Status unzip(const std::string&, const std::string&) { return fail("unzip is not available in this build yet"); }

}  // namespace ql::commands
