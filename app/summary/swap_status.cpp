#include "summary/swap_status.hpp"

#include <mutex>

namespace tovrinax::summary {
namespace {

std::mutex slots_mutex;
SwapEventEmitter emitter_slot;
std::optional<std::filesystem::path> config_folder_slot;

}  // namespace

void install_llm_swap_notifier(const std::optional<std::filesystem::path>& config_dir, SwapEventEmitter emitter) {
  std::lock_guard lock(slots_mutex);
  if (!emitter_slot) emitter_slot = std::move(emitter);
  if (!config_folder_slot && config_dir) config_folder_slot = config_dir;
}

std::optional<std::filesystem::path> swap_config_dir() {
  std::lock_guard lock(slots_mutex);
  return config_folder_slot;
}

void emit_llm_swap_status(const std::string& phase, const std::optional<std::string>& model,
                          const std::optional<std::string>& detail) {
  SwapEventEmitter emitter;
  {
    std::lock_guard lock(slots_mutex);
    emitter = emitter_slot;
  }
  if (!emitter) return;
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  emitter("llm-swap-status", Json{{"phase", phase}, {"model", text(model)}, {"detail", text(detail)}});
}

}  // namespace tovrinax::summary
