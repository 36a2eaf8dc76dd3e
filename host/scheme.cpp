#include "host/scheme.hpp"

namespace ql {

std::optional<SchemeResponse> answer_scheme_request(const AssetTable&, const std::string&) { return std::nullopt; }
std::string content_type_for(const std::string&, std::string_view) { return "text/html"; }

}  // namespace ql
