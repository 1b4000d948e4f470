// Finding a built-in model by id: the catalogue first, then the usable models of external folders.
#pragma once

#include "summary/summary_engine/builtin_catalogue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

// A catalogue row whose id equals `id` byte for byte, else a usable external model with that
// "ext:" id, else none.
std::optional<BuiltinModelEntry> find_builtin_model(std::string_view id);

// "Unknown model: {}"
std::string unknown_model_error(std::string_view id);

}  // namespace tovrinax
