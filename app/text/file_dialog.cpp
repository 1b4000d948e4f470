#include "text/file_dialog.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/dialogs.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

namespace tovrinax {

std::vector<std::filesystem::path> choose_files(App& app, std::string_view target, const platform::OpenFileOptions& options) {
  auto chooser = app.state().try_get<platform::FileChooser>();
  if (!chooser) return {};
  try {
    // The dialog stays open as long as the user likes: it waits on the blocking pool.
    return app.runtime().run_blocking([&]() -> std::vector<std::filesystem::path> {
      if (options.multiple) return chooser->open_files(options);
      auto chosen = chooser->open_file(options);
      return chosen ? std::vector{*std::move(chosen)} : std::vector<std::filesystem::path>{};
    });
  } catch (const std::exception& error) {
    // The dialog's own words mean nothing to the user: they go to the log, the user is told to try again.
    LOG_ERROR(target, "File dialog task failed: {}", error.what());
    throw CommandError(failure_text(app, FailureKind::unexpected));
  }
}

std::optional<std::filesystem::path> choose_file(App& app, std::string_view target, const platform::OpenFileOptions& options) {
  auto chosen = choose_files(app, target, options);
  if (chosen.empty()) return std::nullopt;
  return std::move(chosen.front());
}

std::optional<std::string> folder_chosen_as_file(InterfaceLanguage language, const std::filesystem::path& chosen) {
  std::error_code error;
  if (!std::filesystem::is_directory(chosen, error)) return std::nullopt;
  return lookup_message(language, "export.targetIsFolder", {{"path", utf8_lossy(chosen.native())}});
}

std::optional<std::string> folder_chosen_as_file(const App& app, const std::filesystem::path& chosen) {
  return folder_chosen_as_file(interface_language(app), chosen);
}

}  // namespace tovrinax
