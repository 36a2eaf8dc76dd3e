#pragma once
// Answers requests on the program's custom scheme from the AssetTable.
#include <string>
#include <vector>

#include "host/assets.hpp"

namespace ql {

inline constexpr const char* kSchemeName = "quillore";
inline constexpr const char* kLocalFileSchemeName = "quillore-asset";

struct SchemeResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The response for `url`; falls back to the document for paths that name no file.
std::optional<SchemeResponse> answer_scheme_request(const AssetTable& table, const std::string& url);

// The content type for `body` served at `path`: leading-byte signatures first, then the extension.
std::string content_type_for(const std::string& path, std::string_view body);

}  // namespace ql
