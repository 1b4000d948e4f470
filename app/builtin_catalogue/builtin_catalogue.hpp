// The built-in language models: the fixed catalogue of GGUF models the built-in helper runs, the
// record the web UI sees for each model (built-in or found in an external folder), their ranking
// for summaries, and the rule that keeps the largest models to large graphics cards.
#pragma once

#include "records/record.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax {

struct GpuState;

// One catalogue row; also the form in which an external model is run (its `gguf_file` is then an
// absolute path).
struct BuiltinModelEntry {
  std::string id;
  std::string display_name;
  std::string gguf_file;
  std::string prompt_family;  // "qwen3.5_nonthinking", "gemma4", "gemma3", "hymt2", ...
  std::string url;            // the download address; empty for external models
  std::vector<std::string> stop_tokens;
  float temperature = 0.0f;
  std::uint32_t top_k = 0;
  float top_p = 0.0f;
  float presence_penalty = 0.0f;
  float frequency_penalty = 0.0f;
  float repeat_penalty = 1.0f;
  std::uint32_t penalty_last_n = 0;
  std::string description;
  std::uint64_t size_mb = 0;  // MiB
  double kv_cache_mb_per_1k = 0.0;
  std::uint32_t context_size = 0;
  std::uint32_t n_layers = 0;
};

// The state of a model's file. JSON: {"type": "not_downloaded" | "downloading" | "available" |
// "corrupted" | "error" | "copying", ...}.
struct BuiltinModelStatus {
  enum class Kind { not_downloaded, downloading, available, corrupted, error, copying };
  Kind kind = Kind::not_downloaded;
  std::uint8_t progress = 0;               // downloading: whole percent
  std::uint64_t file_size = 0;             // corrupted, copying: size found, MiB
  std::uint64_t expected_min_size = 0;     // corrupted: lowest accepted size (a cut file: the size its header describes), MiB
  std::string message;                     // error
  // corrupted: what its header and tensor table tell ("cut", "not_a_model", "bad_header"); empty
  // when only its size was judged.
  std::string problem;

  static BuiltinModelStatus not_downloaded() { return {}; }
  static BuiltinModelStatus downloading(std::uint8_t progress) { return {Kind::downloading, progress, 0, 0, {}, {}}; }
  static BuiltinModelStatus available() { return {Kind::available, 0, 0, 0, {}, {}}; }
  static BuiltinModelStatus corrupted(std::uint64_t found, std::uint64_t min, std::string problem = {}) {
    return {Kind::corrupted, 0, found, min, {}, std::move(problem)};
  }
  static BuiltinModelStatus error(std::string text) { return {Kind::error, 0, 0, 0, std::move(text), {}}; }
  // A file still being written into its place: judged once it rests.
  static BuiltinModelStatus copying(std::uint64_t found) { return {Kind::copying, 0, found, 0, {}, {}}; }
  bool is_available() const { return kind == Kind::available; }
  bool operator==(const BuiltinModelStatus&) const = default;
};

constexpr std::array<std::string_view, 6> variant_names(std::type_identity<BuiltinModelStatus::Kind>) {
  return {"not_downloaded", "downloading", "available", "corrupted", "error", "copying"};
}

// The status as the pages read it: its kind under "type" and only the numbers or text of that kind.
struct BuiltinModelStatusView {
  BuiltinModelStatus::Kind type = BuiltinModelStatus::Kind::not_downloaded;
  std::optional<std::uint8_t> progress;
  std::optional<std::uint64_t> file_size;
  std::optional<std::uint64_t> expected_min_size;
  std::optional<std::string> message;
  // error: the kind of failure its message names ("connectionLost", "digestMismatch", …) and the
  // figures the kind carries, for the pages to choose their sentence by.
  std::optional<std::string> kind;
  std::optional<std::string> detail;
  std::optional<std::string> problem;
};
constexpr auto record_layout(std::type_identity<BuiltinModelStatusView>) {
  using S = BuiltinModelStatusView;
  return record<S>("BuiltinModelStatus", field<&S::type>("type"), field<&S::progress>("progress").omitted_when_absent(),
                   field<&S::file_size>("file_size").omitted_when_absent(),
                   field<&S::expected_min_size>("expected_min_size").omitted_when_absent(),
                   field<&S::message>("message").omitted_when_absent(), field<&S::kind>("kind").omitted_when_absent(),
                   field<&S::detail>("detail").omitted_when_absent(), field<&S::problem>("problem").omitted_when_absent());
}
BuiltinModelStatusView builtin_model_status_view(const BuiltinModelStatus& status);
Json to_json(const BuiltinModelStatus& status);

// One model as the web UI sees it.
struct BuiltinModelInfo {
  std::string name;
  std::string display_name;
  BuiltinModelStatus status;
  std::filesystem::path path;
  std::uint64_t size_mb = 0;
  std::uint32_t context_size = 0;
  std::string description;
  std::string gguf_file;
  std::string family;  // "qwen", "gemma", "translation" or (external) "other"
  std::uint64_t recommended_vram_mb = 0;
  bool legacy = false;
  bool external = false;
  std::optional<std::string> source;
  bool supported = true;
  std::optional<std::string> found_in;
  bool has_vision = false;
  std::optional<std::string> reason;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> missing_parts;  // (missing, total)
  // How the file in place was checked: "verified" (its digest matched at its download, and it has
  // not changed since) or "placed_by_hand" (no download of this program made it: judged by its
  // size alone); none while there is no usable file.
  std::optional<std::string> file_check;
};

// A model as the pages read it.
struct BuiltinModelView {
  std::string name;
  std::string display_name;
  BuiltinModelStatusView status;
  std::string path;
  std::uint64_t size_mb = 0;
  std::uint32_t context_size = 0;
  std::string description;
  std::string gguf_file;
  std::string family;
  std::uint64_t recommended_vram_mb = 0;
  bool legacy = false;
  bool external = false;
  std::optional<std::string> source;
  bool supported = true;
  std::optional<std::string> found_in;
  bool has_vision = false;
  std::optional<std::string> reason;
  std::optional<std::vector<std::uint32_t>> missing_parts;  // [missing, total]
  std::optional<std::string> file_check;
};
constexpr auto record_layout(std::type_identity<BuiltinModelView>) {
  using M = BuiltinModelView;
  return record<M>("BuiltinModelInfo", field<&M::name>("name"), field<&M::display_name>("display_name"),
                   field<&M::status>("status"), field<&M::path>("path"), field<&M::size_mb>("size_mb"),
                   field<&M::context_size>("context_size"), field<&M::description>("description"),
                   field<&M::gguf_file>("gguf_file"), field<&M::family>("family"),
                   field<&M::recommended_vram_mb>("recommended_vram_mb"), field<&M::legacy>("legacy"),
                   field<&M::external>("external"), field<&M::source>("source"), field<&M::supported>("supported"),
                   field<&M::found_in>("found_in"), field<&M::has_vision>("has_vision"), field<&M::reason>("reason"),
                   field<&M::missing_parts>("missing_parts"), field<&M::file_check>("file_check"));
}

// Throws RecordError "path contains invalid UTF-8 characters" for a path that is not UTF-8.
BuiltinModelView builtin_model_view(const BuiltinModelInfo& info);
Json to_json(const BuiltinModelInfo& info);

inline constexpr std::string_view translation_model_id = "hymt2:1.8b";

// The thirteen rows in catalogue order, then the rows of the maintainer's catalogue file (a row of
// the file with a built-in id replaces that row in place). A fresh list on every call.
std::vector<BuiltinModelEntry> builtin_model_catalogue();

// 1 ("gemma3:1b") to 9 (the 27B models); 0 for every other text, the translation model included.
std::uint8_t rank_builtin_model_code(std::string_view code);

// Whether the helper can run the model of `info` now: its file is there, summaries can use it (no
// embedding model, no damaged file), and no part of a split model is missing.
bool builtin_model_runnable(const BuiltinModelInfo& info);

// Among the runnable records other than the translation model, the highest rank; equal ranks go
// to the later record.
std::optional<BuiltinModelInfo> pick_best_builtin_model(const std::vector<BuiltinModelInfo>& models);

// The largest graphics memory of a usable card, counted only for the verdicts "ok",
// "pack_missing" and "load_failed".
std::optional<std::uint64_t> largest_usable_vram_mb(const GpuState& state);
// False only for the three largest models on a machine without 23500 MB of usable graphics memory.
bool large_model_gpu_allowed(std::string_view id, const GpuState& state);

// ceil((size_mb + kv_cache_mb_per_1k * 8) * 1.15): graphics memory for an 8,192-token context.
std::uint64_t recommended_vram_mb(std::uint64_t size_mb, double kv_cache_mb_per_1k);

// The fixed fields of a catalogue model's record, with its path and status.
BuiltinModelInfo builtin_info_from_entry(const BuiltinModelEntry& entry, std::filesystem::path path,
                                         BuiltinModelStatus status);

}  // namespace tovrinax
