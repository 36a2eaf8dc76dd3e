#pragma once
// Failures are values: the error string is the exact text a user or the page will read.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace ql::support {

using Json = nlohmann::json;

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace ql::support

// The failure vocabulary is every folder's: all of ql writes it unqualified.
namespace ql {
using support::fail;
using support::Json;
using support::Result;
using support::Status;
}  // namespace ql
