#pragma once
// The loader's one JSON type: page messages, answers, events and the update announcement.
#include <nlohmann/json.hpp>

namespace ql::support {

using Json = nlohmann::json;

}  // namespace ql::support

// Like the failure vocabulary, every folder writes Json unqualified.
namespace ql {
using support::Json;
}  // namespace ql
