// Finding a built-in model by id: the catalogue first, then the usable models of external folders.
#pragma once

#include "builtin_catalogue/builtin_catalogue.hpp"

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

namespace tovrinax {

// Hands the catalogue's lookups (entries, models root, file places, external files) to the model
// scheduling code that resolves model files, and has the built-in client forget its resolved files
// whenever the models root moves. Called once at start.
void install_builtin_model_lookups();

}  // namespace tovrinax
