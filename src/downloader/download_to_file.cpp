#include "downloader/download_to_file.hpp"

namespace ql {

Status download_to_file(http::Client&, const std::string& url, const std::string&, const ProgressSink&) {
  return fail("Failed to GET from '" + url + "'");
}

}  // namespace ql
