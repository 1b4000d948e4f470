// The side of the notifications that faces the desktop: showing one notification (title and body
// only) through the session's notification service, and the permission and do-not-disturb answers,
// which on this desktop need nobody's say: the permission counts as granted, the system's own
// do-not-disturb as off.
#pragma once

#include "notifications/records.hpp"
#include "text/ui_language.hpp"

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

namespace tovrinax::notifications {

inline constexpr std::string_view product_title = "Mirola";
inline constexpr std::string_view manager_log_target = "app_lib::notifications::manager";
inline constexpr std::string_view commands_log_target = "app_lib::notifications::commands";

// Whether the latest showing through the service failed; the App keeps one.
struct DisplayFailure {
  std::atomic<bool> logged{false};
};

// "Failed to show notification: <cause>" when the service is missing or refuses. A missing service
// is logged at error level the first time only (until a showing succeeds again), so a desktop
// without one does not fill the log.
std::expected<void, std::string> show_system_notification(DisplayFailure& failure, const Notification& notification);
bool request_system_permission();
bool system_dnd_check();
void clear_system_notifications();
// The test notification in the interface language, straight to the display: no gate.
std::expected<void, std::string> send_test_notification(DisplayFailure& failure, InterfaceLanguage language);

}  // namespace tovrinax::notifications
