#include "commands/client_options.hpp"

namespace ql::commands {

downloader::ClientOptions command_client_options() {
  downloader::ClientOptions options;
  options.user_agent = "DovrikAgent/1.0.0";
  options.accept = "*/*";
  options.max_redirects = 10;
  // Every chunk of a download becomes one event for the page: on a fast line, gather what
  // arrives together into fewer, larger chunks.
  options.chunk_size = 512 * 1024;
  return options;
}

}  // namespace ql::commands
