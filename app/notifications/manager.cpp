/*
 * Decides whether a notification may be shown, keeps the settings behind that decision in memory
 * and on disk, and carries recording notices to the display. The functions that take the App find
 * the manager in the slot under its shared lock, and the manager puts its settings through
 * notification_allowed before it calls the display. A change goes to the settings file first and
 * to the copy in memory after a good write. A manager is created with the slot unlocked, since
 * storing it takes the lock exclusively. A recording notice that gets no manager goes through
 * show_directly.
 */
#include "notifications/manager.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "notifications/system.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tovrinax::notifications {
namespace {

// The limit itself is allowed: 1440 passes and 1441 is refused.
constexpr std::uint64_t max_reminder_minutes = 1440;

// A test notification has no switch of its own, so past the earlier conditions of the gate it is
// let through. A value that matches no enumerator falls out of the switch and counts as off.
bool kind_switch(const NotificationPreferences& p, NotificationKind kind) {
  switch (kind) {
    case NotificationKind::recording_started: return p.show_recording_started;
    case NotificationKind::recording_stopped: return p.show_recording_stopped;
    case NotificationKind::recording_paused: return p.show_recording_paused;
    case NotificationKind::recording_resumed: return p.show_recording_resumed;
    case NotificationKind::transcription_complete: return p.show_transcription_complete;
    case NotificationKind::meeting_reminder: return p.show_meeting_reminders;
    case NotificationKind::system_error: return p.show_system_errors;
    case NotificationKind::test: return true;
  }
  return false;
}

// Shared by the manager and by show_directly, so the notice reads the same on both paths. High
// priority does not get it past do-not-disturb; the gate makes that exception for critical alone.
Notification recording_started_notification(InterfaceLanguage language, const std::optional<std::string>& meeting_name) {
  auto n = new_notification(std::string(product_title), recording_started_notification_text(language, meeting_name),
                            {.kind = NotificationKind::recording_started});
  n.timeout = {.kind = TimeoutKind::seconds, .seconds = 5};
  n.priority = NotificationPriority::high;
  return n;
}

Notification recording_stopped_notification(InterfaceLanguage language) {
  auto n = new_notification(std::string(product_title), lookup_message(language, "notify.recStopped"),
                            {.kind = NotificationKind::recording_stopped});
  n.timeout = {.kind = TimeoutKind::seconds, .seconds = 3};
  return n;
}

// Replaces whatever manager the slot held. The caller must have let go of its shared lock first: a
// thread that still holds the mutex shared would block itself here.
void store_in_slot(NotificationSlot& slot, std::shared_ptr<NotificationManager> manager) {
  std::unique_lock lock(slot.mutex);
  slot.manager = std::move(manager);
}

// The display without a manager: the stored switch of the kind is the only condition.
std::expected<bool, std::string> show_directly(App& app, const Notification& notification, bool started) {
  auto type = log_name(notification.notification_type.kind);
  auto store = TRY(notification_settings_path(app));
  // Settings that cannot be read count as the defaults, so the default of the switch then decides.
  auto settings = load_notification_settings(store).value_or(default_notification_settings());
  const auto& p = settings.notification_preferences;
  // The flag, not the kind inside the notification, picks the switch, so callers must pass true
  // with a started notice and false with a stopped one.
  if (!(started ? p.show_recording_started : p.show_recording_stopped)) {
    LOG_INFO(commands_log_target, "Notification skipped; type={}, enabled=false", type);
    return false;
  }
  LOG_INFO(commands_log_target, "Notification fallback; type={}, outcome=attempting", type);
  // This is the DisplayFailure of the app state, the same object that create(App&) hands to a
  // manager, so both paths to the display work with one record.
  auto shown = show_system_notification(*app.state().get_or_make<DisplayFailure>(), notification);
  if (!shown) {
    LOG_ERROR(commands_log_target, "Notification fallback; type={}, outcome=failed", type);
    return std::unexpected(shown.error());
  }
  LOG_INFO(commands_log_target, "Notification fallback; type={}, outcome=shown", type);
  return true;
}

}  // namespace

// Manual mode answers at once and does not depend on respect_do_not_disturb; that setting governs
// only whether the system is asked.
bool do_not_disturb(const NotificationSettings& settings) {
  if (settings.manual_dnd_mode) return true;
  return settings.respect_do_not_disturb && system_dnd_check();
}

// Being critical lifts do-not-disturb and nothing else. A critical meeting reminder with
// show_meeting_reminders off gets past the second line and is still refused by its switch, and
// without consent it does not get past the first.
bool notification_allowed(const NotificationSettings& settings, const Notification& notification) {
  if (!settings.consent_given || !settings.system_permission_granted) return false;
  if (do_not_disturb(settings) && notification.priority != NotificationPriority::critical) return false;
  return kind_switch(settings.notification_preferences, notification.notification_type.kind);
}

// One entry above the limit refuses the whole list: {15, 1441} fails on its second entry. An empty
// list passes.
std::expected<void, std::string> check_reminder_minutes(const NotificationSettings& settings) {
  for (auto minutes : settings.notification_preferences.meeting_reminder_minutes)
    if (minutes > max_reminder_minutes)
      return std::unexpected(std::string("Meeting reminder cannot be more than 24 hours (1440 minutes)"));
  return {};
}

std::expected<std::shared_ptr<NotificationManager>, std::string> NotificationManager::create(App& app) {
  LOG_INFO(manager_log_target, "Initializing notification manager...");
  auto store = TRY(notification_settings_path(app));
  return create(std::move(store), app.state().get_or_make<DisplayFailure>());
}

std::expected<std::shared_ptr<NotificationManager>, std::string> NotificationManager::create(
    NotificationSettingsStore store, std::shared_ptr<DisplayFailure> display_failure) {
  // A damaged file ends here as the defaults, and the save that follows puts them in its place.
  auto settings = load_notification_settings(store).value_or(default_notification_settings());
  if (!save_notification_settings(store, settings)) settings = default_notification_settings();
  auto manager =
      std::make_shared<NotificationManager>(std::move(store), std::move(settings), std::move(display_failure));
  LOG_INFO(manager_log_target, "NotificationManager created successfully");
  // Runs before the pointer is handed out, so a caller never gets a manager whose initialization
  // failed; the error is returned in its place.
  TRY(manager->initialize());
  LOG_INFO(manager_log_target, "Notification manager initialized successfully");
  return manager;
}

// The exclusive lock is held to the end, so a second caller waits and then finds the flag set. An
// early return on a failed write leaves the flag false, and show_when_allowed tries again with the
// next notification.
std::expected<void, std::string> NotificationManager::initialize() {
  std::unique_lock lock(initialized_mutex_);
  if (initialized_) return {};
  LOG_INFO(manager_log_target, "Initializing notification system...");
  auto stored = load_notification_settings(store_);
  if (!stored || !stored->consent_given)
    LOG_INFO(manager_log_target, "First launch detected, notification consent will be requested by UI");
  stored = load_notification_settings(store_);
  // An unreadable file counts as no permission recorded.
  if (!stored || !stored->system_permission_granted) {
    bool granted = request_system_permission();
    // Goes to the file alone. The settings in memory keep the permission they were loaded with
    // until request_permission updates both.
    if (auto recorded = update_system_permission(store_, granted); !recorded) return recorded;
    LOG_INFO(manager_log_target, "System notification permission granted");
  }
  initialized_ = true;
  LOG_INFO(manager_log_target, "Notification system initialized successfully");
  return {};
}

bool NotificationManager::is_initialized() const {
  std::shared_lock lock(initialized_mutex_);
  return initialized_;
}

// Drops the shown-or-skipped answer, so a refusal by the gate looks the same to the caller as a
// notice on the screen.
std::expected<void, std::string> NotificationManager::show_if_allowed(const Notification& notification) {
  TRY(show_when_allowed(notification));
  return {};
}

std::expected<bool, std::string> NotificationManager::show_when_allowed(const Notification& notification) {
  // The flag is read and the lock released before initialize runs. Two threads may both arrive
  // with false; initialize looks at the flag again under its own exclusive lock.
  if (!is_initialized()) TRY(initialize());
  bool allowed;
  {
    // The lock covers the decision and not the display call below, so a slow display does not hold
    // up a change of settings. The verdict stands for the settings as they were at this moment.
    std::shared_lock lock(settings_mutex_);
    allowed = notification_allowed(settings_, notification);
  }
  auto type = log_name(notification.notification_type.kind);
  if (!allowed) {
    // The words enabled=false stand for any refusal of the gate, also a missing consent or
    // do-not-disturb, not just a switch that is off.
    LOG_INFO(manager_log_target, "Notification skipped; type={}, enabled=false", type);
    return false;
  }
  LOG_INFO(manager_log_target, "Notification showing; type={}, enabled=true", type);
  TRY(show_system_notification(*display_failure_, notification));
  return true;
}

bool NotificationManager::check_do_not_disturb() const {
  std::shared_lock lock(settings_mutex_);
  return do_not_disturb(settings_);
}

// The file is written before the lock is taken, so readers of the settings do not wait for the
// disk. When the write fails the copy in memory stays as it was.
std::expected<void, std::string> NotificationManager::store_consent(bool consent) {
  if (auto stored = update_notification_consent(store_, consent); !stored) return stored;
  std::unique_lock lock(settings_mutex_);
  settings_.consent_given = consent;
  LOG_INFO(manager_log_target, "User consent set to: {}", consent);
  return {};
}

// A refusal is recorded like a grant, in the file and then in memory, and comes back as the value
// false. The error side is kept for a failed write.
std::expected<bool, std::string> NotificationManager::request_permission() {
  bool granted = request_system_permission();
  TRY(update_system_permission(store_, granted));
  std::unique_lock lock(settings_mutex_);
  settings_.system_permission_granted = granted;
  return granted;
}

// The system's do-not-disturb is reported even when the settings do not respect it, so it can be
// true while check_do_not_disturb says false. The recording field follows the switch for started
// notices and says nothing about stopped ones.
NotificationStats NotificationManager::stats() const {
  std::shared_lock lock(settings_mutex_);
  return {.consent_given = settings_.consent_given,
          .system_permission_granted = settings_.system_permission_granted,
          .manual_dnd_active = settings_.manual_dnd_mode,
          .system_dnd_active = system_dnd_check(),
          .recording_notifications_enabled = settings_.notification_preferences.show_recording_started,
          .meeting_reminders_enabled = settings_.notification_preferences.show_meeting_reminders};
}

// Hands out a copy made under the lock, which a caller can edit and pass to replace_settings.
NotificationSettings NotificationManager::current_settings() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

// Replaces the whole record, consent and permission included, so callers should start from
// current_settings. The order is check, file, memory: a refused lead time leaves both untouched,
// and a failed write leaves memory untouched. The switches are logged before the check, so those
// lines also appear for a change that is refused.
std::expected<void, std::string> NotificationManager::replace_settings(const NotificationSettings& settings) {
  LOG_INFO(manager_log_target, "📝 Updating notification settings:");
  LOG_INFO(manager_log_target, "   show_recording_started: {}", settings.notification_preferences.show_recording_started);
  LOG_INFO(manager_log_target, "   show_recording_stopped: {}", settings.notification_preferences.show_recording_stopped);
  if (auto checked = check_reminder_minutes(settings); !checked) return checked;
  if (auto saved = save_notification_settings(store_, settings); !saved) return saved;
  LOG_INFO(manager_log_target, "💾 Settings saved to disk");
  std::unique_lock lock(settings_mutex_);
  settings_ = settings;
  LOG_INFO(manager_log_target, "✅ Notification settings updated successfully");
  return {};
}

std::expected<void, std::string> NotificationManager::switch_manual_dnd(bool enabled) {
  // Works on the stored record, not on the copy in memory. If the two differ, the file keeps its
  // own other fields and gains just this switch.
  if (auto stored = update_manual_dnd_mode(store_, enabled); !stored) return stored;
  std::unique_lock lock(settings_mutex_);
  settings_.manual_dnd_mode = enabled;
  LOG_INFO(manager_log_target, "Manual DND mode set to: {}", enabled);
  return {};
}

// Looks at the switch first to log the outcome for the command and to save building the text. The
// gate in show_when_allowed then reads the settings again, so a switch turned off in between still
// counts, and true here does not yet mean shown.
std::expected<bool, std::string> NotificationManager::send_recording_started(
    InterfaceLanguage language, const std::optional<std::string>& meeting_name) {
  bool enabled = current_settings().notification_preferences.show_recording_started;
  LOG_INFO(commands_log_target, "Notification settings; type=recording_started, enabled={}", enabled);
  if (!enabled) {
    LOG_INFO(commands_log_target, "Notification skipped; type=recording_started, enabled=false");
    return false;
  }
  LOG_INFO(commands_log_target, "Notification showing; type=recording_started, enabled=true");
  return show_when_allowed(recording_started_notification(language, meeting_name));
}

std::expected<bool, std::string> NotificationManager::send_recording_stopped(InterfaceLanguage language) {
  if (!current_settings().notification_preferences.show_recording_stopped) return false;
  return show_when_allowed(recording_stopped_notification(language));
}

// The app state owns the slot and the caller gets a plain reference, which must not be kept beyond
// the App.
NotificationSlot& notification_slot(App& app) {
  return *app.state().get_or_make<NotificationSlot>();
}

std::expected<void, std::string> initialize_manager_manually(App& app) {
  auto& slot = notification_slot(app);
  {
    // The scope ends the shared lock before the creation below; store_in_slot could not get its
    // exclusive lock otherwise.
    std::shared_lock lock(slot.mutex);
    if (slot.manager) return {};
  }
  auto created = NotificationManager::create(app);
  if (!created) {
    LOG_ERROR(commands_log_target, "Failed to initialize notification manager manually: {}", created.error());
    return std::unexpected(fmt::format("Failed to initialize notification manager: {}", created.error()));
  }
  store_in_slot(slot, std::move(*created));
  LOG_INFO(commands_log_target, "Notification manager initialized successfully via manual command");
  return {};
}

// Only a missing name picks the general text. An empty one is still a name and gives the text with
// nothing in its place, in English "Recording started: ".
std::string recording_started_notification_text(InterfaceLanguage language, const std::optional<std::string>& meeting_name) {
  if (!meeting_name) return lookup_message(language, "notify.recStarted");
  return lookup_message(language, "notify.recStartedFor", {{"name", *meeting_name}});
}

std::expected<bool, std::string> notify_recording_started(App& app, std::optional<std::string> meeting_name) {
  LOG_INFO(commands_log_target, "Notification attempt; type=recording_started");
  auto& slot = notification_slot(app);
  {
    // Held while the notice is sent, so the manager cannot be replaced in the slot during the
    // call. The block ends it before a new manager is made and stored.
    std::shared_lock lock(slot.mutex);
    if (slot.manager) {
      LOG_INFO(commands_log_target, "Notification manager; type=recording_started, outcome=available");
      return slot.manager->send_recording_started(interface_language(app), meeting_name);
    }
  }
  LOG_INFO(commands_log_target, "Notification manager unavailable; type=recording_started, outcome=initializing");
  auto created = NotificationManager::create(app);
  if (!created) {
    LOG_ERROR(commands_log_target, "Notification initialization failed; type=recording_started");
    // With no manager to apply the gate, the stored switch for started notices decides.
    return show_directly(app, recording_started_notification(interface_language(app), meeting_name), true);
  }
  store_in_slot(slot, std::move(*created));
  LOG_INFO(commands_log_target, "Notification manager; type=recording_started, outcome=initialized");
  // The slot was unlocked since the manager was stored, so the pointer is read under a new shared
  // lock and tested again. It need not be the manager made above.
  std::shared_lock lock(slot.mutex);
  if (!slot.manager) {
    LOG_ERROR(commands_log_target, "Notification unavailable; type=recording_started");
    return false;
  }
  return slot.manager->send_recording_started(interface_language(app), meeting_name);
}

// Unlike the start, a stop does not create a manager: with an empty slot it goes straight to the
// display.
std::expected<bool, std::string> notify_recording_stopped(App& app) {
  auto& slot = notification_slot(app);
  {
    std::shared_lock lock(slot.mutex);
    if (slot.manager) return slot.manager->send_recording_stopped(interface_language(app));
  }
  LOG_INFO(commands_log_target, "Notification fallback; type=recording_stopped, outcome=manager_unavailable");
  return show_directly(app, recording_stopped_notification(interface_language(app)), false);
}

std::expected<void, std::string> show_through_manager(App& app, const Notification& notification) {
  auto& slot = notification_slot(app);
  std::shared_lock lock(slot.mutex);
  // An empty slot is a success, so a caller cannot tell it from a notice that was shown.
  if (!slot.manager) return {};
  return slot.manager->show_if_allowed(notification);
}

void show_in_background(App& app, Notification notification, std::string_view log_target) {
  // The task holds the App weakly, so a queued notice does not keep the program's state alive. The
  // log target is copied into a string because the view may point at text that is gone when the
  // task runs.
  app.runtime().spawn_blocking([handle = app.weak_from_this(), notification = std::move(notification),
                                log_target = std::string(log_target)] {
    auto app = handle.lock();
    // The App ended before the task got its turn; the notice is dropped without a log line.
    if (!app) return;
    // A failure here does not end the task. The next step finds the slot empty and succeeds with
    // nothing shown, or uses a manager that another thread has stored meanwhile.
    if (auto made = initialize_manager_manually(*app); !made)
      LOG_DEBUG(log_target, "No notification manager for the notice: {}", made.error());
    if (auto shown = show_through_manager(*app, notification); !shown)
      LOG_WARN(log_target, "The notice could not be shown: {}", shown.error());
  });
}

}  // namespace tovrinax::notifications
