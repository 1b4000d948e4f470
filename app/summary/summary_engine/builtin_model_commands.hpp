// The commands of the built-in language models: the catalogue and its recommendation, the model
// manager's list, downloads, deletions and rescans, the models root and the external sources.
#pragma once

#include "builtin_catalogue/builtin_catalogue.hpp"
#include "core/event_names.hpp"
#include "records/record.hpp"
#include "summary/summary_engine/model_sources.hpp"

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

// An external model source as the settings list shows it, with the files of its folder that are
// too small to be a model (`reason` "too_small"), so the user knows why a file is not offered.
struct SkippedSourceFile {
  std::string file;
  std::uint64_t size_bytes = 0;
  std::string reason;
};
constexpr auto record_layout(std::type_identity<SkippedSourceFile>) {
  using F = SkippedSourceFile;
  return record<F>("SkippedSourceFile", field<&F::file>("file"), field<&F::size_bytes>("size_bytes"),
                   field<&F::reason>("reason"));
}
struct ModelSourceRow {
  std::string path;
  ModelSourceKind kind = ModelSourceKind::folder;
  bool auto_detected = false;
  bool enabled = true;
  bool exists = false;
  std::uint64_t model_count = 0;
  std::vector<SkippedSourceFile> skipped;
};
constexpr auto record_layout(std::type_identity<ModelSourceRow>) {
  using R = ModelSourceRow;
  return record<R>("ModelSourceRow", field<&R::path>("path"), field<&R::kind>("kind"), field<&R::auto_detected>("auto"),
                   field<&R::enabled>("enabled"), field<&R::exists>("exists"), field<&R::model_count>("model_count"),
                   field<&R::skipped>("skipped"));
}

inline constexpr EventName download_progress_event = "builtin-ai-download-progress";
inline constexpr EventName models_root_changed_event = "models-root-changed";

template <> struct EventPayload<"builtin-ai-download-progress"> : Carries<BuiltinDownloadProgress> {};
template <> struct EventPayload<"models-root-changed"> : Carries<ModelsRootInfo> {};

}  // namespace tovrinax
