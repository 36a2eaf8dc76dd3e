#include "commands/download.hpp"

namespace ql::commands {

Result<Json> download(const std::string&, const std::string&, const std::string&, EventSink&) {
  return fail("download is not available in this build yet");
}

}  // namespace ql::commands
