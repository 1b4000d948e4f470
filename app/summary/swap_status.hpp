// The local-model scheduler's link to the pages and to the configuration folder, recorded once at
// start: the event "llm-swap-status" ({"phase", "model", "detail"}) that says what the scheduler
// is doing, and the folder of "llm_swap.json". Before start-up has recorded them, status events
// are dropped and the folder is unknown.
#pragma once

#include "core/event_names.hpp"
#include "records/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax::summary {

using SwapEventEmitter = std::function<void(EventName event, const Json& payload)>;

// Each slot is filled at most once; a later emitter or folder is dropped.
void install_llm_swap_notifier(const std::optional<std::filesystem::path>& config_dir, SwapEventEmitter emitter);

std::optional<std::filesystem::path> swap_config_dir();

// Phases: "loading", "loaded", "idle", "queued", "resumed", "freeing".
void emit_llm_swap_status(const std::string& phase, const std::optional<std::string>& model = std::nullopt,
                          const std::optional<std::string>& detail = std::nullopt);

}  // namespace tovrinax::summary
