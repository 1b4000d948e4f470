// The file dialog as every command opens it: waited for on the blocking pool, a closed dialog
// answering nothing, and a dialog that fails instead told as a problem to try again in the
// interface language, its own words going to the log under the command's target.
#pragma once

#include "text/ui_language.hpp"

#include <filesystem>
#include <optional>
#include <string>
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
// A save dialog's choice that is a folder (a folder's name typed into the page's save prompt), told
// in the interface language as a folder to give a file name in; none when it is no folder.
std::optional<std::string> folder_chosen_as_file(InterfaceLanguage language, const std::filesystem::path& chosen);
// The same in the App's interface language.
std::optional<std::string> folder_chosen_as_file(const App& app, const std::filesystem::path& chosen);

}  // namespace tovrinax
