#include "notifications/system.hpp"

#include "core/log.hpp"
#include "platform/desktop/desktop_notifications.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <atomic>

namespace tovrinax::notifications {
namespace {

constexpr std::string_view system_log_target = "app_lib::notifications::system";

}  // namespace

std::expected<void, std::string> show_system_notification(DisplayFailure& failure, const Notification& notification) {
  LOG_INFO(system_log_target, "Attempting to show notification: {}", notification.title);
  LOG_INFO(system_log_target, "Showing notification through the desktop notification service: {}",
           notification.title);
  auto shown = platform::show_desktop_notification(notification.title, notification.body);
  if (!shown) {
    if (!failure.logged.exchange(true))
      LOG_ERROR(system_log_target, "Showing through the desktop notification service failed: {}", shown.error());
    else
      LOG_DEBUG(system_log_target, "Showing through the desktop notification service failed: {}", shown.error());
    return std::unexpected(fmt::format("Failed to show notification: {}", shown.error()));
  }
  failure.logged = false;
  LOG_INFO(system_log_target, "Notification shown through the desktop notification service: {}", notification.title);
  return {};
}

bool request_system_permission() {
  LOG_INFO(system_log_target, "Requesting notification permission");
  LOG_INFO(system_log_target, "Notification permission is granted automatically for a desktop application");
  return true;
}

bool system_dnd_check() { return false; }

void clear_system_notifications() { LOG_INFO(system_log_target, "Clearing all notifications"); }

std::expected<void, std::string> send_test_notification(DisplayFailure& failure, InterfaceLanguage language) {
  auto notification = new_notification(std::string(product_title), lookup_message(language, "notify.test"),
                                       {.kind = NotificationKind::test});
  notification.timeout = {.kind = TimeoutKind::seconds, .seconds = 5};
  return show_system_notification(failure, notification);
}

}  // namespace tovrinax::notifications
