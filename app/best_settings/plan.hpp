// The recommended settings for this computer: which card and speech model to use for speech
// recognition, whether speaker analysis may use a card, how much graphics memory a local language
// model may take, what the live assistant should do, what to expect of live translation, whether
// reasoning stays on for work across meetings, and the warnings found on the way. `compute_plan`
// decides from facts gathered beforehand and touches nothing.
#pragma once

#include "machine_profile/quick_check.hpp"
#include "records/record.hpp"
#include "sherpa_engine/asr_tier.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::best_settings {

using machine_profile::LlmSource;

// The array form of a plan record must hold every field, also the ones the object form may leave out.
void check_record_array_length(const Json& value, std::string_view name, std::size_t fields);

template <class T>
struct FullArrayRecord {
  static constexpr RecordView layout{record_layout_of<T>.name, record_layout_of<T>.fields};
  static T read(const Json& value) {
    check_record_array_length(value, layout.name, layout.fields.size());
    T out{};
    record_detail::read_record(layout, &out, value);
    return out;
  }
  static Json write(const T& value) { return record_detail::write_record(layout, &value); }
};

struct PlanGpu {
  std::uint32_t index = 0;
  std::string name;
  std::uint64_t total_mb = 0;
  std::uint64_t budget_mb = 0;  // left for the program's own work; 0 for a card that is not used
};
constexpr auto record_layout(std::type_identity<PlanGpu>) {
  return record<PlanGpu>("PlanGpu", field<&PlanGpu::index>("index"), field<&PlanGpu::name>("name"),
                         field<&PlanGpu::total_mb>("totalMb"), field<&PlanGpu::budget_mb>("budgetMb"));
}

struct CopilotPlan {
  bool enabled = false;
  std::uint32_t notes_interval_sec = 300;
  bool suggestions = false;
  std::uint32_t suggest_interval_sec = 180;
  std::string reason;  // "tier27", "tier14", "notesOnly", "noLlm", "online", "slow" or "small"
};
constexpr auto record_layout(std::type_identity<CopilotPlan>) {
  return record<CopilotPlan>("CopilotPlan", field<&CopilotPlan::enabled>("enabled"),
                             field<&CopilotPlan::notes_interval_sec>("notesIntervalSec"),
                             field<&CopilotPlan::suggestions>("suggestions"),
                             field<&CopilotPlan::suggest_interval_sec>("suggestIntervalSec"),
                             field<&CopilotPlan::reason>("reason"));
}

// "noGpu", "oldCard", "laptop", "foreign" or "tightCard"; what the other fields hold depends on it.
struct Warning {
  std::string code;
  std::optional<std::uint32_t> gpu;
  std::optional<std::string> name;
  std::optional<std::uint64_t> mb;
};
constexpr auto record_layout(std::type_identity<Warning>) {
  return record<Warning>("Warning", field<&Warning::code>("code"), field<&Warning::gpu>("gpu"),
                         field<&Warning::name>("name"), field<&Warning::mb>("mb"));
}

}  // namespace tovrinax::best_settings

// Declared before the plan's own layout, which reads these records.
namespace tovrinax {
template <>
struct JsonKind<best_settings::PlanGpu> : best_settings::FullArrayRecord<best_settings::PlanGpu> {};
template <>
struct JsonKind<best_settings::CopilotPlan> : best_settings::FullArrayRecord<best_settings::CopilotPlan> {};
template <>
struct JsonKind<best_settings::Warning> : best_settings::FullArrayRecord<best_settings::Warning> {};
}  // namespace tovrinax

namespace tovrinax::best_settings {

struct Plan {
  std::vector<PlanGpu> gpus;
  std::optional<std::uint32_t> asr_gpu;  // none: the processor
  std::string asr_model;
  std::string asr_tier;
  std::optional<std::uint32_t> diarization_gpu;
  LlmSource llm_source = LlmSource::none;
  std::optional<std::uint32_t> llm_gpu;
  std::uint64_t llm_budget_mb = 0;
  std::string llm_class;    // "27b" … "2b", or "online" / "none"
  std::string llm_example;  // the built-in model's id for the built-in source, else a display name
  CopilotPlan copilot;
  std::string translation;  // "ok", "slow" or "off"
  bool thinking_cross = false;
  std::vector<Warning> warnings;
  std::string recording_class;
  std::string recording_example;
  std::string summary_class;
  std::string summary_example;
};
constexpr auto record_layout(std::type_identity<Plan>) {
  return record<Plan>(
      "Plan", field<&Plan::gpus>("gpus"), field<&Plan::asr_gpu>("asrGpu"), field<&Plan::asr_model>("asrModel"),
      field<&Plan::asr_tier>("asrTier"), field<&Plan::diarization_gpu>("diarizationGpu"),
      field<&Plan::llm_source>("llmSource"), field<&Plan::llm_gpu>("llmGpu"),
      field<&Plan::llm_budget_mb>("llmBudgetMb"), field<&Plan::llm_class>("llmClass"),
      field<&Plan::llm_example>("llmExample"), field<&Plan::copilot>("copilot"),
      field<&Plan::translation>("translation"), field<&Plan::thinking_cross>("thinkingCross"),
      field<&Plan::warnings>("warnings"), field<&Plan::recording_class>("recordingClass").defaulted(),
      field<&Plan::recording_example>("recordingExample").defaulted(),
      field<&Plan::summary_class>("summaryClass").defaulted(),
      field<&Plan::summary_example>("summaryExample").defaulted());
}

}  // namespace tovrinax::best_settings

namespace tovrinax {
template <>
struct JsonKind<best_settings::Plan> : best_settings::FullArrayRecord<best_settings::Plan> {};
}  // namespace tovrinax

namespace tovrinax::best_settings {

// One NVIDIA card as the plan sees it.
struct GpuReading {
  std::string name;
  std::optional<float> compute_capability;
  std::uint64_t total_mb = 0;
  std::uint64_t free_mb = 0;
  std::vector<std::string> other_apps;  // somebody else's programs on the card, sorted, no repeats
  std::uint64_t other_mb = 0;           // the memory those programs hold
  std::uint32_t index = 0;
};

struct PlanInput {
  bool has_speed = false;
  double speed = 0;  // characters per second of the configured language model
  std::vector<GpuReading> gpus;
  std::string ui_language;
  LlmSource llm_source = LlmSource::none;
};

// The memory a speech model needs on the card, by exact name; 1024 for a name not in the table.
std::uint64_t speech_model_vram_mb(std::string_view model);
// The display example of a language-model class; empty for an unknown class.
std::string_view llm_class_example(std::string_view llm_class);

// A card's memory left for the program: total minus other programs minus 1536, minus a further
// 1024 on card 0 (the display usually lives there), never below 0.
std::uint64_t gpu_budget_mb(const GpuReading& gpu);

// The tier table's model for this one card (the speech helper counted as present), stepped down
// its language's chain until it fits the budget.
sherpa::AsrRecommendation choose_speech_model_for_gpu(const GpuReading& gpu, std::uint64_t budget_mb,
                                                      std::string_view ui_language);

Plan compute_plan(const PlanInput& input);

}  // namespace tovrinax::best_settings
