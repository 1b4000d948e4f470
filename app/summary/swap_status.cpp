/*
 * Hands on the App's data folder as the scheduler's settings folder, and packs a phase with its
 * optional model and detail into one "llm-swap-status" event.
 */
#include "summary/swap_status.hpp"

#include "core/app.hpp"
#include "core/events.hpp"
#include "records/json.hpp"

namespace tovrinax::summary {

std::optional<std::filesystem::path> swap_config_dir(const App& app) {
  auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  return *folder;
}

void emit_llm_swap_status(App& app, const std::string& phase, const std::optional<std::string>& model,
                          const std::optional<std::string>& detail) {
  app.events().emit<"llm-swap-status">(LlmSwapStatus{phase, model, detail});
}

}  // namespace tovrinax::summary
