// The one JSON value type of the framework's API: keys keep their insertion order.
#pragma once

#include <nlohmann/json.hpp>

namespace orvane::fw {

using Json = nlohmann::ordered_json;

}  // namespace orvane::fw
