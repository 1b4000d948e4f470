// The commands of the recommended settings: `best_settings_plan` looks at the machine (the cards,
// the programs on them, the summaries' provider and the language model's speed) and proposes a
// plan without changing anything; `best_settings_apply` puts the live assistant's part, the
// reasoning switches and the speaker-analysis device of a plan into effect and keeps the applied
// plan in "best_settings_last.json".
#pragma once

#include "best_settings/plan.hpp"
#include "perf_check/perf_check.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::best_settings {

inline constexpr std::string_view last_plan_file = "best_settings_last.json";

struct PlanResponse {
  Plan plan;
  bool speed_cached = false;
  std::optional<std::string> llm_error;
};
constexpr auto record_layout(std::type_identity<PlanResponse>) {
  using R = PlanResponse;
  return record<R>("BestSettingsPlanResponse", field<&R::plan>("plan"), field<&R::speed_cached>("speedCached"),
                   field<&R::llm_error>("llmError"));
}

// The card list query's text as nvidia-smi gave it, and the programs on the cards (none when either
// of the two listing queries gave nothing). Blocking.
struct PlanGpuFacts {
  std::optional<std::string> cards;
  std::optional<std::vector<perf_check::PerfApp>> programs;
};
PlanGpuFacts query_gpus_for_plan();
// The cards of the list query with somebody else's programs and memory on each.
std::vector<GpuReading> read_plan_gpus(const PlanGpuFacts& facts);

std::expected<PlanResponse, std::string> best_settings_plan(App& app, const std::string& ui_language);
std::expected<void, std::string> best_settings_apply(App& app, const Plan& plan);

}  // namespace tovrinax::best_settings
