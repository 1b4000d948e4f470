// The commands of the settings page's recording section: the preferences record, and where
// recordings are saved.
#include "audio/recording/recording_preferences.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/desktop/dialogs.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::audio {

namespace fs = std::filesystem;

namespace {

constexpr const char* preferences_commands_log = "app_lib::audio::recording_preferences";
constexpr const char* folder_target = "app_lib::audio::recordings_folder";

// Both commands do their work through run_blocking, since preferences are loaded and saved there.
// A failure becomes a CommandError whose text comes from the app's messages with the cause filled
// in.
void register_preferences_record_commands(CommandTable& table) {
  table.add("get_recording_preferences", RunMode::task, [](CommandContext& context) -> RecordingPreferences {
    return context.app().runtime().run_blocking([&] {
      auto preferences = load_recording_preferences(context.app());
      if (!preferences)
        throw CommandError(app_text(context.app(), "recording.prefsNotLoaded", {{"error", preferences.error()}}));
      // The converted value is thrown away: the conversion is run only to find out whether it
      // fails, so that a record which cannot be converted is reported as a command error with its
      // own cause.
      if (auto value = recording_preferences_to_value(*preferences); !value) throw CommandError(value.error());
      return std::move(*preferences);
    });
  });
  table.add("set_recording_preferences", RunMode::task,
            [](CommandContext& context, Arg<"preferences", RecordingPreferences> preferences) {
    context.app().runtime().run_blocking([&] {
      if (auto saved = save_recording_preferences(context.app(), *preferences); !saved)
        throw CommandError(app_text(context.app(), "recording.prefsNotSaved", {{"error", saved.error()}}));
    });
  });
}

// Reading and changing the folder both answer with RecordingsFolderInfo, so the page can show the
// result of a change without asking again. Picking a folder only returns the choice; it is stored
// when set_recordings_folder is called with it.
void register_folder_commands(CommandTable& table) {
  table.add("get_recordings_folder", RunMode::task, [](CommandContext& context) -> RecordingsFolderInfo {
    return context.app().runtime().run_blocking([&] {
      auto preferences = load_recording_preferences(context.app());
      if (!preferences) throw CommandError(preferences.error());
      return build_recordings_folder_info(context.app(), preferences->save_folder);
    });
  });
  table.add("set_recordings_folder", RunMode::task,
            [](CommandContext& context, Arg<"path", std::optional<std::string>> path) -> RecordingsFolderInfo {
    return context.app().runtime().run_blocking([&] {
      // The default stands unless a usable path replaces it. No path, "" and "   " all end up
      // here, so clearing the field puts the default folder back, and the default does not go
      // through check_recordings_folder.
      fs::path chosen = default_recordings_folder(is_release_candidate(context.app().config()));
      if (*path) {
        auto trimmed = trim_whitespace(**path);
        if (!trimmed.empty()) {
          // The check gets the trimmed text, the same text that is stored below. A refusal throws
          // before the preferences are loaded, so the saved folder stays as it was.
          if (auto refused = check_recordings_folder(interface_language(context.app()), trimmed)) throw CommandError(*refused);
          chosen = fs::path(std::string(trimmed));
        }
      }
      // The whole record is loaded and only its folder replaced, because the write stores the
      // whole record. Starting from a fresh one would lose the other settings, so an unreadable
      // record stops the command.
      auto preferences = load_recording_preferences(context.app());
      if (!preferences) throw CommandError(preferences.error());
      preferences->save_folder = chosen.native();
      if (auto written = write_recording_preferences(context.app(), std::move(*preferences), false); !written)
        throw CommandError(app_text(context.app(), "audio.folderSettingNotSaved", {{"error", written.error()}}));
      LOG_INFO(folder_target, "Recordings folder set to {}", chosen.string());
      return build_recordings_folder_info(context.app(), chosen);
    });
  });
  // None when the user closed the dialog.
  table.add("pick_recordings_folder", RunMode::task, [](CommandContext& context) -> std::optional<std::string> {
    auto chosen = choose_file(context.app(), folder_target,
                              {.title = app_text(context.app(), "fileDialog.recordingsFolder"),
                               .start_folder = recordings_folder(context.app()),
                               .filters = {},
                               .folder = true});
    if (!chosen) return std::nullopt;
    // A native path need not be valid UTF-8, while the answer to the page has to be text.
    return utf8_lossy(chosen->native());
  });
  table.add("open_recordings_folder", RunMode::task, [](CommandContext& context) {
    auto opener = context.state<platform::Opener>("opener");
    // The folder checks touch the disk.
    context.app().runtime().run_blocking([&] {
      auto preferences = load_recording_preferences(context.app());
      if (!preferences)
        throw CommandError(app_text(context.app(), "recording.prefsUnreadable", {{"error", preferences.error()}}));
      // Opens the folder from the saved preferences, not one passed by the page.
      fs::path folder = preferences->save_folder;
      // The two checks read in opposite ways: ensure_recordings_folder returns a value when it
      // failed, open_folder returns one when it worked. The folder is ensured first so that there
      // is something to open.
      if (auto error = ensure_recordings_folder(folder))
        throw CommandError(folder_failure_text(interface_language(context.app()), folder_target, "folder.createFailed", {}, error.value()));
      if (auto opened = opener->open_folder(folder); !opened)
        throw CommandError(folder_open_failure(interface_language(context.app()), folder_target, folder.string(), opened.error()));
      LOG_INFO(folder_target, "Opened recordings folder: {}", folder.string());
    });
  });
  table.add("select_recording_folder", RunMode::task, [](CommandContext&) {
    LOG_WARN(preferences_commands_log, "Folder selection not yet implemented - using dialog plugin");
  });
  // Gives the same default that set_recordings_folder falls back to, whatever folder is saved at
  // the moment. It reads no preferences, so it answers even when they cannot be loaded.
  table.add("get_default_recordings_folder_path", RunMode::task,
            [](CommandContext& context) -> std::string {
    return utf8_lossy(default_recordings_folder(is_release_candidate(context.app().config())).native());
  });
}

}  // namespace

void register_recording_preferences_commands(CommandTable& table) {
  register_preferences_record_commands(table);
  register_folder_commands(table);
}

}  // namespace tovrinax::audio
