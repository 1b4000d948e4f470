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
  auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  app.events().emit("llm-swap-status", Json{{"phase", phase}, {"model", text(model)}, {"detail", text(detail)}});
}

}  // namespace tovrinax::summary
