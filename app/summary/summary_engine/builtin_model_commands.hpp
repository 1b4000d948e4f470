// The commands of the built-in language models: the catalogue and its recommendation, the model
// manager's list, downloads, deletions and rescans, the models root and the external sources.
#pragma once

#include "core/event_names.hpp"
#include "builtin_catalogue/builtin_catalogue.hpp"

#include <vector>

namespace tovrinax {

class App;
class CommandTable;
class GpuPackState;

void register_builtin_model_commands(CommandTable& table);

// The models the list shows: never the translation model, legacy models only once downloaded,
// the three largest only when downloaded or when a usable card has 23500 MB (the verdict over
// `pack`, asked only when a model depends on it).
std::vector<BuiltinModelInfo> filter_visible_builtin_models(std::vector<BuiltinModelInfo> models, GpuPackState& pack);

inline constexpr EventName download_progress_event = "builtin-ai-download-progress";
inline constexpr EventName models_root_changed_event = "models-root-changed";

}  // namespace tovrinax
