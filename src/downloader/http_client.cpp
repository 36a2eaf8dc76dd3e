#include "downloader/http_client.hpp"

namespace ql::http {

Client::Client(ClientOptions options) : m_options(std::move(options)) {}

std::expected<ResponseHead, Failure> Client::get(const std::string&, const Handlers&) {
  return std::unexpected(Failure{FailureStage::request, "HTTP client not built yet"});
}

std::string reason_phrase(long) { return {}; }

}  // namespace ql::http
