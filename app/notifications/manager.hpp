// The notification manager: the settings in force, and the one gate every notification of the
// program passes (consent, the recorded permission, do-not-disturb except for critical ones, the
// switch of its kind). It lives in the notification slot, a managed state object that is empty
// until the start-up task, a command or the first recording stores a manager.
#pragma once

#include "notifications/records.hpp"
#include "notifications/settings.hpp"
#include "notifications/system.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::notifications {

// Whether the gate lets `notification` through with these settings.
bool notification_allowed(const NotificationSettings& settings, const Notification& notification);
// Manual do-not-disturb, or the system's when the settings respect it (never on this desktop).
bool do_not_disturb(const NotificationSettings& settings);
// Refuses a reminder lead time above 24 hours.
std::expected<void, std::string> check_reminder_minutes(const NotificationSettings& settings);

class NotificationManager {
 public:
  // Opens the store, loads the settings (the defaults when they cannot be read), writes them back
  // (starting from the defaults when that fails) and initializes; stores nothing in the slot.
  static std::expected<std::shared_ptr<NotificationManager>, std::string> create(App& app);
  static std::expected<std::shared_ptr<NotificationManager>, std::string> create(
      NotificationSettingsStore store, std::shared_ptr<DisplayFailure> display_failure = std::make_shared<DisplayFailure>());

  // Records the permission in the file when it is not recorded yet; runs once.
  std::expected<void, std::string> initialize();
  bool is_initialized() const;

  // Shown or skipped: success; the display's failure is the error.
  std::expected<void, std::string> show_if_allowed(const Notification& notification);
  // The same, answering whether it was shown (false: skipped).
  std::expected<bool, std::string> show_when_allowed(const Notification& notification);
  bool check_do_not_disturb() const;
  std::expected<void, std::string> store_consent(bool consent);
  std::expected<bool, std::string> request_permission();
  NotificationStats stats() const;

  NotificationSettings current_settings() const;
  std::expected<void, std::string> replace_settings(const NotificationSettings& settings);
  std::expected<void, std::string> switch_manual_dnd(bool enabled);

  // Whether the notification was shown (false: switched off or not allowed).
  std::expected<bool, std::string> send_recording_started(InterfaceLanguage language,
                                                          const std::optional<std::string>& meeting_name);
  std::expected<bool, std::string> send_recording_stopped(InterfaceLanguage language);

  const NotificationSettingsStore& store() const { return store_; }

  NotificationManager(NotificationSettingsStore store, NotificationSettings settings,
                      std::shared_ptr<DisplayFailure> display_failure = std::make_shared<DisplayFailure>())
      : store_(std::move(store)), settings_(std::move(settings)), display_failure_(std::move(display_failure)) {}

 private:
  NotificationSettingsStore store_;
  mutable std::shared_mutex settings_mutex_;
  NotificationSettings settings_;
  mutable std::shared_mutex initialized_mutex_;
  bool initialized_ = false;
  std::shared_ptr<DisplayFailure> display_failure_;
};

// The managed slot. Users hold `mutex` shared while they work with the manager; storing one takes
// it exclusively.
struct NotificationSlot {
  std::shared_mutex mutex;
  std::shared_ptr<NotificationManager> manager;
};

// The program's slot, registered empty on first use.
NotificationSlot& notification_slot(App& app);

// Creates a manager and stores it unless the slot holds one already ("Failed to initialize
// notification manager: <cause>").
std::expected<void, std::string> initialize_manager_manually(App& app);

// The bodies of the recording notifications in the interface language.
std::string recording_started_notification_text(InterfaceLanguage language, const std::optional<std::string>& meeting_name);

// After a recording started or stopped: through the manager in the slot (the start creates one
// when the slot is empty); with no manager to be had, straight to the display when the stored
// switch of the kind is on. Never a reason for the recording to fail: callers only log the error.
// Answers whether it was shown: false when it was switched off or not allowed (no consent, do not
// disturb), which is no error either.
std::expected<bool, std::string> notify_recording_started(App& app, std::optional<std::string> meeting_name);
std::expected<bool, std::string> notify_recording_stopped(App& app);

// Through the gate of the manager in the slot; nothing when the slot is empty.
std::expected<void, std::string> show_through_manager(App& app, const Notification& notification);

// A notice of work that goes on by itself (a recording, the start-up), shown through the gate on
// the blocking pool, a manager made first when the slot is empty, so that the work never waits
// for it; a notice that cannot be shown is logged under `log_target`.
void show_in_background(App& app, Notification notification, std::string_view log_target);

}  // namespace tovrinax::notifications
