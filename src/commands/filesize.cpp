/*
 * Answers two size questions: the length a server announces for a URL, and the size of a local
 * path.
 */
#include "commands/filesize.hpp"

#include <sys/stat.h>

#include "commands/client_options.hpp"
#include "downloader/download_to_file.hpp"
#include "support/os_error.hpp"

namespace ql::commands {

namespace {

// The answer a response head gives: its length, or why it has none.
Result<std::string> length_of(const downloader::ResponseHead& head, const std::string& url) {
  if (!downloader::is_success_status(head.status)) return fail(downloader::status_failure_text(head.status, url));
  // A successful response may lack a length, for example when it is sent in chunks.
  if (!head.content_length) return fail("Failed to get content length from '" + url + "'");
  return std::to_string(*head.content_length);
}

}  // namespace

Result<std::string> checkfilesize(const std::string& url) {
  downloader::Client client(command_client_options());
  // Starts as a failure, so a request that ends without on_head being called still gives an error.
  Result<std::string> answer = fail("Failed to GET from '" + url + "'");
  auto result = client.get(url, {.on_head =
                                     [&](const downloader::ResponseHead& head) {
                                       answer = length_of(head, url);
                                       return false;  // the body is never read
                                     },
                                 .on_chunk = {}});
  // A failed request outranks whatever on_head stored.
  if (!result) return fail("Failed to GET from '" + url + "'");
  return answer;
}

Result<std::uint64_t> getfilesize(const std::string& path) {
  struct stat info {};
  // stat fills info only on success, so st_size is read after this check.
  if (stat(path.c_str(), &info) != 0) return fail("path: " + path + ": " + support::last_os_error_text());
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace ql::commands
