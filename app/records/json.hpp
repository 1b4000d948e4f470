// The JSON value used program-wide: objects keep their keys in the order written.
#pragma once

#include <nlohmann/json.hpp>

namespace tovrinax {
using Json = nlohmann::ordered_json;
}  // namespace tovrinax
