// What the local-model scheduler tells the App's pages, and where it keeps its settings: the event
// "llm-swap-status" ({"phase", "model", "detail"}) that says what the scheduler is doing, and the
// folder of "llm_swap.json", which is the App's data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::summary {

// The App's data folder; none when it has none.
std::optional<std::filesystem::path> swap_config_dir(const App& app);

// Phases: "loading", "loaded", "idle", "queued", "resumed", "freeing". A failed emit is dropped.
void emit_llm_swap_status(App& app, const std::string& phase, const std::optional<std::string>& model = std::nullopt,
                          const std::optional<std::string>& detail = std::nullopt);

}  // namespace tovrinax::summary
