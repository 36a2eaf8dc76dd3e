#include "commands/net_client.hpp"

namespace ql::commands {

http::ClientOptions command_client_options() {
  http::ClientOptions options;
  options.user_agent = "DovrikAgent/1.0.0";
  options.accept = "*/*";
  options.max_redirects = 10;
  // Every chunk of a download becomes one event for the page: fewer, larger chunks.
  options.receive_buffer = 512 * 1024;
  return options;
}

}  // namespace ql::commands
