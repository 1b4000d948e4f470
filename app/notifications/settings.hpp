// "notifications.json" in the data folder: the user's notification settings, read afresh on every
// load and written whole, through a temporary file and a rename. A copy left by earlier versions in
// the "tovrinax" data folder is brought over once, when the program's own file does not exist yet.
#pragma once

#include "notifications/records.hpp"

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::notifications {

inline constexpr std::string_view settings_file_name = "notifications.json";
inline constexpr std::string_view settings_log_target = "app_lib::notifications::settings";

// The settings file, and the lock its whole-file updates take one at a time: every copy of a store
// shares it, and so do all the stores of one App.
struct NotificationSettingsStore {
  std::filesystem::path path;
  std::shared_ptr<std::mutex> file_lock = std::make_shared<std::mutex>();
};

// Creates `folder` when missing and answers the store of its settings file, updated under
// `file_lock`; when `earlier_folder` is given, a settings file there is brought over first (moved,
// or copied when it cannot be moved).
std::expected<NotificationSettingsStore, std::string> open_notification_settings(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& earlier_folder,
    std::shared_ptr<std::mutex> file_lock = std::make_shared<std::mutex>());
// The App's store: its data folder, and the earlier folder unless this is a release candidate.
std::expected<NotificationSettingsStore, std::string> notification_settings_path(App& app);

// A missing file gives the defaults; an unreadable or invalid one is an error.
std::expected<NotificationSettings, std::string> load_notification_settings(const NotificationSettingsStore& store);
// Writes nothing when the file holds these settings already.
std::expected<void, std::string> save_notification_settings(const NotificationSettingsStore& store,
                                                            const NotificationSettings& settings);
// Pretty JSON, keys in the record's order, no final line feed.
std::string notification_settings_text(const NotificationSettings& settings);

// One switch of the stored record changed (the defaults stand in for a file that cannot be read).
// Updates of one file run one after the other, so two cannot undo each other's change.
std::expected<void, std::string> update_notification_consent(const NotificationSettingsStore& store, bool consent);
std::expected<void, std::string> update_system_permission(const NotificationSettingsStore& store, bool granted);
std::expected<void, std::string> update_manual_dnd_mode(const NotificationSettingsStore& store, bool enabled);

}  // namespace tovrinax::notifications
