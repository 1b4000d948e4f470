#include "summary/summary_engine/sidecar_manager.hpp"

#include "core/log.hpp"

#include <mutex>
#include <system_error>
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

std::expected<void, std::string> detach_sidecar_manager() {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(slot_mutex);
    manager = std::exchange(slot, nullptr);
  }
  if (!manager) return {};
  LOG_INFO("app_lib::summary::summary_engine::sidecar", "Detaching sidecar manager for graceful shutdown");
  try {
    std::thread([manager = std::move(manager)] { manager->graceful_shutdown(); }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  return {};
}

std::optional<std::filesystem::path> running_sidecar_model_path() {
  std::shared_ptr<SidecarManager> manager;
  {
    std::lock_guard lock(slot_mutex);
    manager = slot;
  }
  return manager ? manager->running_model_path() : std::nullopt;
}

}  // namespace tovrinax
