// The file dialog as every command opens it: waited for on the blocking pool, a closed dialog
// answering nothing, and a dialog that fails instead told as a problem to try again in the
// interface language, its own words going to the log under the command's target.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
namespace platform {
struct OpenFileOptions;
}

// The file or folder chosen; none when the dialog was closed or the App has no file dialog.
std::optional<std::filesystem::path> choose_file(App& app, std::string_view target, const platform::OpenFileOptions& options);
// The same dialog taking several files when `options.multiple`; none when closed.
std::vector<std::filesystem::path> choose_files(App& app, std::string_view target, const platform::OpenFileOptions& options);

}  // namespace tovrinax
