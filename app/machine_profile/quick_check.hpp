// The small decisions that the recommended settings share with the live assistant's quick check
// and the local-model scheduling: where summaries come from, which model name goes with a
// provider, the model speed the last performance check kept, the free graphics memory, and the
// verdict of the quick check over those measurements.
#pragma once

#include "database/sqlite/time_stamp.hpp"
#include "records/record.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::machine_profile {

// Where summaries come from with the current provider setting.
enum class LlmSource { builtin, lmStudio, ollama, localOther, online, none };
constexpr std::array<std::string_view, 6> variant_names(std::type_identity<LlmSource>) {
  return {"builtin", "lmStudio", "ollama", "localOther", "online", "none"};
}

// The provider setting compared exactly: "" none, "builtin-ai" builtin, "lmstudio" and
// "custom-openai" lmStudio, "ollama", the five online services online, anything else localOther.
LlmSource classify_llm_provider(std::string_view provider);
bool is_local_source(LlmSource source);
// The summaries' provider of the settings row; empty without a database, without a row or when the
// row cannot be read.
std::string summary_provider_setting(App& app);

// The model, trimmed, when it is not blank; else the other model, trimmed, when the other provider
// is the same name in other letter case; else none.
std::optional<std::string> pick_model_label(std::string_view provider, std::string_view model,
                                            std::optional<std::string_view> other_provider,
                                            std::optional<std::string_view> other_model);

struct QuickCheckVerdict {
  std::optional<std::uint64_t> free_mb;
  std::optional<double> chars_per_sec;
  std::string level;  // "bad", "warn" or "good"
  std::vector<std::string> codes;  // the "bad" codes first
};
constexpr auto record_layout(std::type_identity<QuickCheckVerdict>) {
  using V = QuickCheckVerdict;
  return record<V>("QuickCheckVerdict", field<&V::level>("level"), field<&V::codes>("codes"),
                   field<&V::free_mb>("freeMb"), field<&V::chars_per_sec>("charsPerSec"));
}

// `online`: the summaries use an online model, so the graphics memory does not matter.
QuickCheckVerdict assess_quick_check(std::optional<std::uint64_t> free_mb, std::optional<double> chars_per_sec,
                                     std::optional<std::uint64_t> first_token_ms, bool online);

inline constexpr std::string_view perf_check_file = "perf_check_last.json";

// The model speed of "perf_check_last.json" in `folder` when the check is at most seven days old
// (a time in the future counts as fresh) and recorded a speed; anything else gives none.
std::optional<double> load_last_perf_check(const std::filesystem::path& folder);
std::optional<double> load_last_perf_check(const std::filesystem::path& folder, database::UtcTime now);

// The largest free memory of the lines of "--query-gpu=memory.free"; none when no line reads.
std::optional<std::uint64_t> parse_gpu_free_memory(std::string_view output);
// nvidia-smi asked for every card's free memory. Blocking.
std::optional<std::uint64_t> query_gpu_free_memory();

}  // namespace tovrinax::machine_profile
