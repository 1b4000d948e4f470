// The performance check: the NVIDIA cards with their memory and load, the programs that hold
// graphics memory, the processor's worker threads and the speed of the local language model on a
// fixed translation prompt, turned into recommendations per feature and hints. The last result is
// kept in "perf_check_last.json" of the configuration folder.
#pragma once

#include "records/gpu_query_rows.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::perf_check {

// One card as the load query reads it.
using PerfGpu = GpuLoadRow;

struct PerfApp {
  std::uint32_t gpu = 0;
  std::string name;
  std::string kind;  // "lmstudio", "comfyui", "tovrinax", "ollama", "python" or "other"
  std::optional<std::uint64_t> used_mb;
};
constexpr auto record_layout(std::type_identity<PerfApp>) {
  return record<PerfApp>("PerfApp", field<&PerfApp::gpu>("gpu"), field<&PerfApp::name>("name"),
                         field<&PerfApp::kind>("kind"), field<&PerfApp::used_mb>("usedMb"));
}

struct LlmProbe {
  std::string model;
  std::optional<std::uint64_t> first_token_ms;
  std::uint64_t total_ms = 0;
  double chars_per_sec = 0;
  bool thinks_when_off = false;
};
constexpr auto record_layout(std::type_identity<LlmProbe>) {
  return record<LlmProbe>("LlmProbe", field<&LlmProbe::model>("model"), field<&LlmProbe::first_token_ms>("firstTokenMs"),
                          field<&LlmProbe::total_ms>("totalMs"), field<&LlmProbe::chars_per_sec>("charsPerSec"),
                          field<&LlmProbe::thinks_when_off>("thinksWhenOff"));
}

// The one-click changes a recommendation offers.
struct DiarizationCpu {};
struct CopilotSuggestionsOff {};
struct CopilotNotesInterval {
  std::uint32_t seconds = 0;
};
struct ThinkingAllOff {};
using Action = std::variant<DiarizationCpu, CopilotSuggestionsOff, CopilotNotesInterval, ThinkingAllOff>;
constexpr auto record_layout(std::type_identity<DiarizationCpu>) { return record<DiarizationCpu>("DiarizationCpu"); }
constexpr auto record_layout(std::type_identity<CopilotSuggestionsOff>) {
  return record<CopilotSuggestionsOff>("CopilotSuggestionsOff");
}
constexpr auto record_layout(std::type_identity<CopilotNotesInterval>) {
  return record<CopilotNotesInterval>("CopilotNotesInterval", field<&CopilotNotesInterval::seconds>("seconds"));
}
constexpr auto record_layout(std::type_identity<ThinkingAllOff>) { return record<ThinkingAllOff>("ThinkingAllOff"); }
// Written {kind, ...}; read by `action_from_json`, whose faults the page shows.
constexpr auto union_layout(std::type_identity<Action>) {
  return tagged_union<Action>("PerfAction", "kind",
                              {"diarizationCpu", "copilotSuggestionsOff", "copilotNotesInterval", "thinkingAllOff"});
}
Json to_json(const Action& action);
std::expected<Action, std::string> action_from_json(const Json& json);

struct PerfRecommendation {
  std::string feature;  // "asr", "diarization", "translation", "copilot", "postSummary"
  std::string level;    // "good", "warn", "bad"
  std::string reason;
  std::vector<Action> actions;
};
constexpr auto record_layout(std::type_identity<PerfRecommendation>) {
  using R = PerfRecommendation;
  return record<R>("PerfRecommendation", field<&R::feature>("feature"), field<&R::level>("level"),
                   field<&R::reason>("reason"), field<&R::actions>("actions"));
}

struct PerfCheckResult {
  std::vector<PerfGpu> gpus;
  std::vector<PerfApp> apps;
  std::uint32_t cpu_threads = 0;
  std::optional<LlmProbe> llm;
  std::optional<std::string> llm_error;
  std::vector<PerfRecommendation> recommendations;
  std::vector<std::string> hints;
  std::string checked_at;
};
constexpr auto record_layout(std::type_identity<PerfCheckResult>) {
  using R = PerfCheckResult;
  return record<R>("PerfCheckResult", field<&R::gpus>("gpus"), field<&R::apps>("apps"),
                   field<&R::cpu_threads>("cpuThreads"), field<&R::llm>("llm"), field<&R::llm_error>("llmError"),
                   field<&R::recommendations>("recommendations"), field<&R::hints>("hints"),
                   field<&R::checked_at>("checkedAt"));
}
Json to_json(const PerfCheckResult& result);

std::vector<PerfApp> parse_gpu_programs(std::string_view output, const std::vector<PerfGpu>& gpus);
std::string_view classify_gpu_program(std::string_view path);
// Characters per second over the generation time (after the first piece), one decimal.
double chars_per_second(std::uint64_t characters, std::optional<std::uint64_t> first_token_ms, std::uint64_t total_ms);
std::pair<std::vector<PerfRecommendation>, std::vector<std::string>> build_perf_recommendations(
    InterfaceLanguage language, const std::vector<PerfGpu>& gpus, const std::vector<PerfApp>& apps, const std::optional<LlmProbe>& llm);

// The model configured for summaries answers the fixed prompt. Blocking.
std::expected<LlmProbe, std::string> probe_llm_speed(App& app);
// The whole check; stores the result when the configuration folder is known. Fails only when the
// card query's worker fails. Blocking.
std::expected<PerfCheckResult, std::string> run_performance_check(App& app);

}  // namespace tovrinax::perf_check
