// The process-wide slot of the built-in language-model helper's manager. Changing the summary
// model takes the running helper out of service so the next request starts the chosen one.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovrinax {

class SidecarManager {
 public:
  virtual ~SidecarManager() = default;
  // Stops the helper; runs in the background and reports its own failures.
  virtual void graceful_shutdown() = 0;
  // The model file the helper runs with; none when it holds no model or is not healthy.
  virtual std::optional<std::filesystem::path> running_model_path() const { return std::nullopt; }
};

// Puts a manager into the slot; the one it replaces is answered.
std::shared_ptr<SidecarManager> install_sidecar_manager(std::shared_ptr<SidecarManager> manager);

// Takes the manager out of the slot and starts its graceful shutdown without waiting; an empty
// slot does nothing. Fails only when the shutdown cannot be started (the manager is then dropped).
std::expected<void, std::string> detach_sidecar_manager();

// The model file of the helper in the slot; none when the slot is empty, the helper is unhealthy
// or it holds no model.
std::optional<std::filesystem::path> running_sidecar_model_path();

}  // namespace tovrinax
