#pragma once
// The loader's one JSON type: page messages, answers, events and the update announcement.
#include <nlohmann/json.hpp>

namespace ql {

using Json = nlohmann::json;

}  // namespace ql
