// The commands of the built-in language models: the catalogue and its recommendation, the model
// manager's list, downloads, deletions and rescans, the models root and the external sources.
#pragma once

#include "builtin_catalogue/builtin_catalogue.hpp"
#include "core/event_names.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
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

// Where the models are kept, and whether that is the program's own folder.
struct ModelsRootInfo {
  std::string path;
  std::string default_path;
  bool is_default = false;
};
constexpr auto record_layout(std::type_identity<ModelsRootInfo>) {
  using R = ModelsRootInfo;
  return record<R>("ModelsRootInfo", field<&R::path>("path"), field<&R::default_path>("default_path"),
                   field<&R::is_default>("is_default"));
}

// How a built-in model's download goes: "builtin-ai-download-progress". `status` is
// "downloading", "completed", "error" (with `error`, and `kind` where the failure has one) or
// "cancelled" (without the figures).
struct BuiltinDownloadProgress {
  std::string model;
  std::uint8_t progress = 0;  // percent
  std::optional<double> downloaded_mb;
  std::optional<double> total_mb;
  std::optional<double> speed_mbps;
  std::string status;
  std::optional<std::string> error;
  // With an error of a known kind: the kind's code, and its figures where it has some.
  std::optional<std::string> kind;
  std::optional<std::string> detail;
};
constexpr auto record_layout(std::type_identity<BuiltinDownloadProgress>) {
  using B = BuiltinDownloadProgress;
  return record<B>("BuiltinDownloadProgress", field<&B::model>("model"), field<&B::progress>("progress"),
                   field<&B::downloaded_mb>("downloaded_mb").omitted_when_absent(),
                   field<&B::total_mb>("total_mb").omitted_when_absent(),
                   field<&B::speed_mbps>("speed_mbps").omitted_when_absent(), field<&B::status>("status"),
                   field<&B::error>("error").omitted_when_absent(), field<&B::kind>("kind").omitted_when_absent(),
                   field<&B::detail>("detail").omitted_when_absent());
}

inline constexpr EventName download_progress_event = "builtin-ai-download-progress";
inline constexpr EventName models_root_changed_event = "models-root-changed";

template <> struct EventPayload<"builtin-ai-download-progress"> : Carries<BuiltinDownloadProgress> {};
template <> struct EventPayload<"models-root-changed"> : Carries<ModelsRootInfo> {};

}  // namespace tovrinax
