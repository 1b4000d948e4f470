/*
 * Judges whether the language model and graphics memory are fit for work, from measurements the
 * caller passes in. Provider names are sorted into sources, a model label is chosen, and
 * `assess_quick_check` turns free memory, speed and first-token delay into a level with reason
 * codes. The readers of the settings, the last check's file and nvidia-smi answer with an empty
 * value when there is nothing usable.
 */
#include "machine_profile/quick_check.hpp"

#include "core/app.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/settings_repository.hpp"
#include "gpu_state/gpu_state.hpp"
#include "records/gpu_query_rows.hpp"
#include "records/text_basics.hpp"
#include "records/whole_file.hpp"

#include <algorithm>

namespace tovrinax::machine_profile {
namespace {

// 604800 seconds are seven days.
constexpr auto perf_check_fresh_for = std::chrono::seconds(604800);

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

}  // namespace

// The match is exact and case-sensitive. An unknown name ends as `localOther`, so
// `is_local_source` counts it as local.
LlmSource classify_llm_provider(std::string_view provider) {
  if (provider.empty()) return LlmSource::none;
  if (provider == "builtin-ai") return LlmSource::builtin;
  if (provider == "lmstudio" || provider == "custom-openai") return LlmSource::lmStudio;
  if (provider == "ollama") return LlmSource::ollama;
  for (std::string_view online : {"openai", "claude", "groq", "gemini", "openrouter"})
    if (provider == online) return LlmSource::online;
  return LlmSource::localOther;
}

bool is_local_source(LlmSource source) { return source != LlmSource::online && source != LlmSource::none; }

std::string summary_provider_setting(App& app) {
  auto pool = database::library_pool(app);
  // A missing library or a failed read gives an empty name, which `classify_llm_provider` turns
  // into `none`.
  if (!pool) return {};
  try {
    auto row = database::get_settings_row(*pool);
    return row ? row->provider : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> pick_model_label(std::string_view provider, std::string_view model,
                                            std::optional<std::string_view> other_provider,
                                            std::optional<std::string_view> other_model) {
  // The provider's own model wins. With provider "ollama", a blank model and the other pair
  // "Ollama" and " qwen ", the label is "qwen"; another provider's model is never borrowed.
  if (auto own = trim_whitespace(model); !own.empty()) return std::string(own);
  if (other_provider && same_ignoring_ascii_case(*other_provider, provider) && other_model)
    if (auto other = trim_whitespace(*other_model); !other.empty()) return std::string(other);
  return std::nullopt;
}

// A local model with 2000 MB free, 15 characters per second and a first token after 6000 ms gets
// "warn" with `tightVram`, `slowLlm` and `slowStart`. A missing speed is bad, while missing memory
// or delay is passed over.
QuickCheckVerdict assess_quick_check(std::optional<std::uint64_t> free_mb, std::optional<double> chars_per_sec,
                                     std::optional<std::uint64_t> first_token_ms, bool online) {
  std::vector<std::string> bad, warn;
  if (!online && free_mb) {
    if (*free_mb < 1024) bad.emplace_back("lowVram");
    else if (*free_mb < 3072) warn.emplace_back("tightVram");
  }
  if (!chars_per_sec) bad.emplace_back("noLlm");
  else if (*chars_per_sec < 8) bad.emplace_back("slowLlm");
  else if (*chars_per_sec < 20) warn.emplace_back("slowLlm");
  if (first_token_ms && *first_token_ms > 5000) warn.emplace_back("slowStart");

  QuickCheckVerdict verdict;
  // Must be decided before the next line moves `bad` away.
  verdict.level = !bad.empty() ? "bad" : !warn.empty() ? "warn" : "good";
  verdict.codes = std::move(bad);
  // Warnings are kept behind the bad codes, so a "bad" verdict can carry both.
  verdict.codes.insert(verdict.codes.end(), warn.begin(), warn.end());
  if (!online) verdict.free_mb = free_mb;
  verdict.chars_per_sec = chars_per_sec;
  return verdict;
}

std::optional<double> load_last_perf_check(const std::filesystem::path& folder) {
  return load_last_perf_check(folder, database::utc_now());
}

std::optional<double> load_last_perf_check(const std::filesystem::path& folder, database::UtcTime now) {
  auto text = read_file(folder / perf_check_file);
  if (!text) return std::nullopt;
  Json stored;
  try {
    stored = parse_json(*text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
  if (!stored.is_object()) return std::nullopt;
  auto checked = stored.find("checkedAt");
  if (checked == stored.end() || !checked->is_string()) return std::nullopt;
  auto at = database::parse_rfc3339(checked->get_ref<const std::string&>());
  // A check exactly seven days old still counts.
  if (!at || now - *at > perf_check_fresh_for) return std::nullopt;
  auto llm = stored.find("llm");
  if (llm == stored.end() || !llm->is_object()) return std::nullopt;
  auto speed = llm->find("charsPerSec");
  if (speed == llm->end() || !speed->is_number()) return std::nullopt;
  return speed->get<double>();
}

std::optional<std::uint64_t> parse_gpu_free_memory(std::string_view output) {
  std::optional<std::uint64_t> largest;
  while (!output.empty()) {
    auto end = output.find('\n');
    auto value = parse_unsigned(trim_whitespace(output.substr(0, end)));
    // A last line without a newline uses up the whole rest, which ends the loop.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    // Unreadable lines are skipped: "6000", "x", "8000" give 8000, and no number at all gives none
    // instead of 0.
    if (value) largest = std::max(largest.value_or(0), *value);
  }
  return largest;
}

std::optional<std::uint64_t> query_gpu_free_memory() {
  auto output = run_nvidia_smi({"--query-gpu=memory.free", std::string(gpu_query_format)});
  if (!output) return std::nullopt;
  return parse_gpu_free_memory(*output);
}

}  // namespace tovrinax::machine_profile
