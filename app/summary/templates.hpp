// The folder of summary templates installed with the program.
#pragma once

#include <filesystem>
#include <optional>

namespace tovrinax::summary {

void set_templates_dir(const std::filesystem::path& folder);
std::optional<std::filesystem::path> templates_dir();

}  // namespace tovrinax::summary
