// What the local-model scheduler tells the App's pages, and where it keeps its settings: the event
// "llm-swap-status" that says what the scheduler is doing, and the folder of "llm_swap.json",
// which is the App's data folder.
#pragma once

#include "core/event_names.hpp"
#include "records/record.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::summary {

// The App's data folder; none when it has none.
std::optional<std::filesystem::path> swap_config_dir(const App& app);

// Phases: "loading", "loaded", "idle", "queued", "resumed", "freeing".
struct LlmSwapStatus {
  std::string phase;
  std::optional<std::string> model;
  std::optional<std::string> detail;
};
constexpr auto record_layout(std::type_identity<LlmSwapStatus>) {
  return record<LlmSwapStatus>("LlmSwapStatus", field<&LlmSwapStatus::phase>("phase"),
                               field<&LlmSwapStatus::model>("model"), field<&LlmSwapStatus::detail>("detail"));
}

void emit_llm_swap_status(App& app, const std::string& phase, const std::optional<std::string>& model = std::nullopt,
                          const std::optional<std::string>& detail = std::nullopt);

}  // namespace tovrinax::summary

namespace tovrinax {
template <> struct EventPayload<"llm-swap-status"> : Carries<summary::LlmSwapStatus> {};
}  // namespace tovrinax
