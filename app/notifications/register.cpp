#include "notifications/register.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "notifications/commands.hpp"
#include "notifications/manager.hpp"
#include "notifications/system.hpp"

#include <mutex>

namespace tovrinax::notifications {
namespace {

void create_manager_at_start(App& app) {
  auto created = NotificationManager::create(app);
  if (!created) {
    LOG_ERROR(manager_log_target, "Failed to initialize notification manager: {}", created.error());
    return;
  }
  auto& manager = *created;
  if (auto consent = manager->store_consent(true); !consent)
    LOG_ERROR(manager_log_target, "Failed to set initial consent: {}", consent.error());
  if (auto permission = manager->request_permission(); !permission)
    LOG_ERROR(manager_log_target, "Failed to request initial permission: {}", permission.error());
  auto& slot = notification_slot(app);
  std::unique_lock lock(slot.mutex);
  slot.manager = std::move(manager);
  LOG_INFO(manager_log_target, "Notification system initialized with default permissions");
}

}  // namespace

void register_notifications(App& app) {
  (void)notification_slot(app);
  register_notification_commands(app.commands());
  app.on_start(StartStage::before_database, [](App& app) {
    app.runtime().spawn_blocking([handle = app.weak_from_this()] {
      if (auto app = handle.lock()) create_manager_at_start(*app);
    });
  });
}

}  // namespace tovrinax::notifications
