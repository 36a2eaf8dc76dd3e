#include "commands/filesize.hpp"

namespace ql::commands {

Result<std::string> checkfilesize(const std::string&) { return fail("checkfilesize is not available in this build yet"); }
Result<std::uint64_t> getfilesize(const std::string&) { return fail("getfilesize is not available in this build yet"); }

}  // namespace ql::commands
