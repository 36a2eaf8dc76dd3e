#pragma once
#include "downloader/http_client.hpp"

namespace ql::commands {

// The client settings shared by download and checkfilesize.
downloader::ClientOptions command_client_options();

}  // namespace ql::commands
