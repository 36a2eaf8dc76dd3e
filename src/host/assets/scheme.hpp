#pragma once
// Answers requests on the program's custom scheme from the AssetTable.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/assets/assets.hpp"
#include "host/assets/content_type.hpp"

namespace ql::host::assets {

inline constexpr const char* kSchemeName = "quillore";
inline constexpr const char* kLocalFileSchemeName = "quillore-asset";
// The page's origin: the scheme at the host "localhost".
inline constexpr const char* kSchemeOrigin = "quillore://localhost";

struct SchemeResponse {
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The response for `url`; paths that name no file fall back to the document (one stderr line for
// the first fallback). None only if the table has no "/index.html" or an entry fails to decompress.
std::optional<SchemeResponse> answer_scheme_request(const AssetTable& table, const std::string& url);

}  // namespace ql::host::assets
