#include "notifications/settings.hpp"

#include "core/app.hpp"
#include "core/config.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/whole_file.hpp"

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <system_error>

namespace tovrinax::notifications {
namespace fs = std::filesystem;
namespace {

// The lock of the App's settings file.
struct NotificationFileLock {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
};

void bring_over_earlier_settings(const fs::path& earlier, const fs::path& path) {
  std::error_code error;
  (void)fs::symlink_status(path, error);
  if (!error) return;  // the program's own file is never replaced
  if (!fs::is_regular_file(earlier, error)) return;
  fs::rename(earlier, path, error);
  if (!error) return;
  fs::copy_file(earlier, path, error);
  if (error)
    LOG_WARN(settings_log_target, "Could not bring over the earlier notification settings: {}", error.message());
}

std::expected<void, std::string> update_one(const NotificationSettingsStore& store,
                                            const std::function<void(NotificationSettings&)>& change) {
  std::lock_guard lock(*store.file_lock);
  auto settings = load_notification_settings(store).value_or(default_notification_settings());
  change(settings);
  return save_notification_settings(store, settings);
}

}  // namespace

std::expected<NotificationSettingsStore, std::string> open_notification_settings(
    const fs::path& folder, const std::optional<fs::path>& earlier_folder, std::shared_ptr<std::mutex> file_lock) {
  TRY(platform::ensure_private_dir(folder));
  NotificationSettingsStore store{folder / settings_file_name, std::move(file_lock)};
  if (earlier_folder) {
    std::lock_guard lock(*store.file_lock);
    bring_over_earlier_settings(*earlier_folder / settings_file_name, store.path);
  }
  return store;
}

std::expected<NotificationSettingsStore, std::string> notification_settings_path(App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::unexpected(fmt::format("Could not find the app data directory: {}", folder.error()));
  std::optional<fs::path> earlier;
  if (!identifier_is_release_candidate(app.config().identifier)) {
    if (auto found = platform::app_data_dir("tovrinax")) earlier = *found;
  }
  return open_notification_settings(*folder, earlier, app.state().get_or_make<NotificationFileLock>()->lock);
}

std::expected<NotificationSettings, std::string> load_notification_settings(const NotificationSettingsStore& store) {
  std::error_code error;
  (void)fs::status(store.path, error);
  if (error || !fs::exists(store.path, error)) {
    LOG_INFO(settings_log_target, "No notification settings file found, using defaults");
    return default_notification_settings();
  }
  auto text = read_file(store.path);
  if (!text) return std::unexpected(fmt::format("could not read {}", store.path.string()));
  try {
    auto settings = read_json<NotificationSettings>(*text);
    LOG_INFO(settings_log_target, "Loaded notification settings from disk");
    return settings;
  } catch (const RecordError& parse) {
    return std::unexpected(std::string(parse.what()));
  }
}

std::string notification_settings_text(const NotificationSettings& settings) {
  return write_json_pretty(to_json_value(settings));
}

std::expected<void, std::string> save_notification_settings(const NotificationSettingsStore& store,
                                                            const NotificationSettings& settings) {
  // Every start stores what it loaded, the consent and the permission: a file that holds them
  // already is left as it is, without a write and its syncs.
  auto text = notification_settings_text(settings);
  if (platform::read_whole_file(store.path) == text) return {};
  if (auto written = write_file_kept(store.path, text); !written)
    return written;
  LOG_INFO(settings_log_target, "Saved notification settings to disk");
  return {};
}

std::expected<void, std::string> update_notification_consent(const NotificationSettingsStore& store, bool consent) {
  auto updated = update_one(store, [consent](NotificationSettings& s) { s.consent_given = consent; });
  if (updated) LOG_INFO(settings_log_target, "Updated notification consent: {}", consent);
  return updated;
}

std::expected<void, std::string> update_system_permission(const NotificationSettingsStore& store, bool granted) {
  auto updated = update_one(store, [granted](NotificationSettings& s) { s.system_permission_granted = granted; });
  if (updated) LOG_INFO(settings_log_target, "Updated system notification permission: {}", granted);
  return updated;
}

std::expected<void, std::string> update_manual_dnd_mode(const NotificationSettingsStore& store, bool enabled) {
  auto updated = update_one(store, [enabled](NotificationSettings& s) { s.manual_dnd_mode = enabled; });
  if (updated) LOG_INFO(settings_log_target, "Set manual DND mode: {}", enabled);
  return updated;
}

}  // namespace tovrinax::notifications
