// Finding a built-in model by id (the catalogue first, then the usable models of external
// folders) and the place of its file.
#pragma once

#include "builtin_catalogue/builtin_catalogue.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

// A catalogue row whose id equals `id` byte for byte, else a usable external model with that
// "ext:" id, else none.
std::optional<BuiltinModelEntry> find_builtin_model(std::string_view id);

// "Unknown model: {}"
std::string unknown_model_error(std::string_view id);

// The file of `entry` under `models_root`: its absolute file name as it stands, else the file in
// the folder of its download repository or in the "summary" category folder.
std::filesystem::path builtin_model_file_path(const std::filesystem::path& models_root, const BuiltinModelEntry& entry);

// The model's file under the models root (the chosen one, else `base_folder`/"models"), or a
// matching file from an outside folder when it is not there; the expected path when neither
// exists. Fails only for an id that is not known.
std::expected<std::filesystem::path, std::string> resolve_builtin_model_path(const std::filesystem::path& base_folder,
                                                                             std::string_view id);

// Has the built-in client forget its resolved files whenever the models root moves. Called at
// start; later calls change nothing.
void follow_models_root_moves();

}  // namespace tovrinax
