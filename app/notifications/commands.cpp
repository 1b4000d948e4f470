#include "notifications/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "notifications/manager.hpp"
#include "notifications/system.hpp"

#include <fmt/format.h>

#include <mutex>
#include <type_traits>

namespace tovrinax::notifications {
namespace {

constexpr std::string_view no_manager = "Notification manager not initialized";

// Runs `work` with the manager in the slot, holding the slot for the whole command.
template <class Work>
std::invoke_result_t<Work&, NotificationManager&> with_manager(CommandContext& c, Work&& work) {
  auto& slot = notification_slot(c.app());
  std::shared_lock lock(slot.mutex);
  if (!slot.manager) throw CommandError(std::string(no_manager));
  return work(*slot.manager);
}

using tovrinax::or_fail;

void or_fail(const std::expected<void, std::string>& done, std::string_view prefix) {
  if (!done) throw CommandError(fmt::format("{}{}", prefix, done.error()));
}

}  // namespace

void register_notification_commands(CommandTable& table) {
  table.add("initialize_notification_manager_manual", RunMode::task, [](CommandContext& c) {
    LOG_INFO(commands_log_target, "Manual initialization of notification manager requested");
    or_fail(initialize_manager_manually(c.app()));
  });
  table.add("is_notification_system_ready", RunMode::task, [](CommandContext& c) {
    auto& slot = notification_slot(c.app());
    std::shared_lock lock(slot.mutex);
    return slot.manager && slot.manager->is_initialized();
  });
  table.add("show_notification", RunMode::task, [](CommandContext& c, Arg<"notification", Notification> notification) {
    LOG_INFO(commands_log_target, "Notification requested; type={}, outcome=attempting",
             log_name(notification->notification_type.kind));
    with_manager(c, [&](NotificationManager& manager) {
      or_fail(manager.show_if_allowed(*notification), "Failed to show notification: ");
    });
  });
  table.add("clear_notifications", RunMode::task, [](CommandContext& c) {
    LOG_INFO(commands_log_target, "Clearing all notifications");
    with_manager(c, [](NotificationManager&) { clear_system_notifications(); });
  });

  table.add("show_test_notification", RunMode::task, [](CommandContext& c) {
    LOG_INFO(commands_log_target, "Showing test notification");
    with_manager(c, [&c](NotificationManager&) {
      or_fail(send_test_notification(*c.app().state().get_or_make<DisplayFailure>(), interface_language(c.app())),
              "Failed to show test notification: ");
    });
  });
  table.add("test_notification_with_auto_consent", RunMode::task, [](CommandContext& c) {
    LOG_INFO(commands_log_target, "Testing notification with automatic consent");
    auto& slot = notification_slot(c.app());
    bool empty;
    {
      std::shared_lock lock(slot.mutex);
      empty = !slot.manager;
    }
    if (empty) or_fail(initialize_manager_manually(c.app()), "Failed to initialize manager: ");
    std::shared_lock lock(slot.mutex);
    if (!slot.manager) throw CommandError("Manager still not initialized");
    if (auto consent = slot.manager->store_consent(true); !consent)
      LOG_ERROR(commands_log_target, "Failed to set consent: {}", consent.error());
    if (auto permission = slot.manager->request_permission(); !permission)
      LOG_ERROR(commands_log_target, "Failed to request permission: {}", permission.error());
    or_fail(send_test_notification(*c.app().state().get_or_make<DisplayFailure>(), interface_language(c.app())),
            "Failed to show test notification: ");
  });

  table.add("get_notification_settings", RunMode::task, [](CommandContext& c) {
    LOG_INFO(commands_log_target, "Getting notification settings");
    return with_manager(c, [](NotificationManager& manager) { return manager.current_settings(); });
  });
  table.add("set_notification_settings", RunMode::task,
            [](CommandContext& c, Arg<"settings", NotificationSettings> settings) {
              LOG_INFO(commands_log_target, "Setting notification settings");
              with_manager(c, [&](NotificationManager& manager) {
                or_fail(manager.replace_settings(*settings), "Failed to update settings: ");
              });
            });
  table.add("get_notification_stats", RunMode::task, [](CommandContext& c) {
    return with_manager(c, [](NotificationManager& manager) { return manager.stats(); });
  });
  table.add("set_notification_consent", RunMode::task, [](CommandContext& c, Arg<"consent", bool> consent) {
    LOG_INFO(commands_log_target, "Setting notification consent: {}", *consent);
    with_manager(c, [&](NotificationManager& manager) {
      or_fail(manager.store_consent(*consent), "Failed to set consent: ");
    });
  });
  table.add("request_notification_permission", RunMode::task, [](CommandContext& c) {
    LOG_INFO(commands_log_target, "Requesting notification permission");
    return with_manager(c, [](NotificationManager& manager) {
      auto granted = manager.request_permission();
      if (!granted) throw CommandError(fmt::format("Failed to request permission: {}", granted.error()));
      return *granted;
    });
  });
  table.add("set_manual_dnd", RunMode::task, [](CommandContext& c, Arg<"enabled", bool> enabled) {
    LOG_INFO(commands_log_target, "Setting manual DND mode: {}", *enabled);
    with_manager(c, [&](NotificationManager& manager) {
      or_fail(manager.switch_manual_dnd(*enabled), "Failed to set manual DND: ");
    });
  });
  table.add("is_dnd_active", RunMode::task, [](CommandContext& c) {
    return with_manager(c, [](NotificationManager& manager) { return manager.check_do_not_disturb(); });
  });
  table.add("get_system_dnd_status", RunMode::task, [](CommandContext& c) {
    return with_manager(c, [](NotificationManager&) { return system_dnd_check(); });
  });
}

}  // namespace tovrinax::notifications
