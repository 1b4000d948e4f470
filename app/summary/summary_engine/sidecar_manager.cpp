#include "summary/summary_engine/sidecar_manager.hpp"

#include "core/log.hpp"

#include <mutex>
#include <thread>

namespace tovrinax {
namespace {
std::mutex slot_mutex;
std::shared_ptr<SidecarManager> slot;
}  // namespace

std::shared_ptr<SidecarManager> install_sidecar_manager(std::shared_ptr<SidecarManager> manager) {
  std::lock_guard lock(slot_mutex);
  return std::exchange(slot, std::move(manager));
}

void detach_sidecar_manager() {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(slot_mutex);
    manager = std::exchange(slot, nullptr);
  }
  if (!manager) return;
  LOG_INFO("app_lib::summary::summary_engine::sidecar", "Detaching sidecar manager for graceful shutdown");
  std::thread([manager = std::move(manager)] { manager->graceful_shutdown(); }).detach();
}

}  // namespace tovrinax
