// The folder of summary templates installed with the program, as the App's start-up found it.
#pragma once

#include <filesystem>
#include <optional>

namespace tovrinax {
class App;
}

namespace tovrinax::summary {

void set_templates_dir(App& app, const std::filesystem::path& folder);
// None before the start-up has set it (or when the program's resources could not be found).
std::optional<std::filesystem::path> templates_dir(App& app);

}  // namespace tovrinax::summary
