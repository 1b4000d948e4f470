/*
 * Turns nvidia-smi listings and a language model speed into a plan, and writes those parts of a
 * plan that have a store of their own. For a plan, the raw listings become card readings, the
 * provider's class decides whether a speed is needed, and compute_plan draws its conclusions from
 * the collected input. Applying goes through the assistant's settings, the reasoning switches and
 * the speaker analysis in that order, and returns at the first of these that fails without undoing
 * the earlier ones.
 */
#include "best_settings/best_settings.hpp"

#include "copilot/commands.hpp"
#include "copilot/session.hpp"
#include "core/app.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "gpu_state/gpu_state.hpp"
#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/gpu_other_use.hpp"
#include "records/gpu_query_rows.hpp"
#include "speakers/analysis_records.hpp"
#include "summary/llm_options.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

namespace tovrinax::best_settings {
namespace {

constexpr std::string_view plan_log = "app_lib::best_settings";

// Keeps card 0 distinct from no card in the log: 0 gives "Some(0)", an empty value "None".
std::string gpu_text(const std::optional<std::uint32_t>& gpu) {
  return gpu ? fmt::format("Some({})", *gpu) : std::string("None");
}

}  // namespace

PlanGpuFacts query_gpus_for_plan() {
  PlanGpuFacts facts;
  facts.cards = run_nvidia_smi({std::string(gpu_list_query), std::string(gpu_query_format)});
  auto loads = run_nvidia_smi({std::string(gpu_load_query), std::string(gpu_query_format)});
  auto apps = run_nvidia_smi({std::string(gpu_apps_query), std::string(gpu_query_format)});
  // Program rows are parsed together with the load rows, so one listing without the other leaves
  // programs unset.
  if (loads && apps) facts.programs = perf_check::parse_gpu_programs(*apps, parse_gpu_load_rows(*loads));
  return facts;
}

std::vector<GpuReading> read_plan_gpus(const PlanGpuFacts& facts) {
  auto rows = facts.cards ? parse_gpu_list_rows(*facts.cards) : std::vector<GpuListRow>{};
  std::vector<GpuProgram> programs;
  if (facts.programs)
    for (const auto& app : *facts.programs) programs.push_back({app.gpu, app.kind, app.name, app.used_mb});
  std::vector<GpuReading> readings;
  // The initialiser is positional, so its order must follow the members of GpuReading.
  for (auto& use : collect_gpu_other_use(rows, programs))
    readings.push_back({use.card.name, use.card.compute_cap, use.card.total_mb, use.card.free_mb, std::move(use.labels),
                        use.memory_mb, use.card.index});
  return readings;
}

std::expected<PlanResponse, std::string> best_settings_plan(App& app, const std::string& ui_language) {
  PlanGpuFacts facts;
  try {
    // An exception ends the command with its text, whereas a card listing that gave nothing goes
    // on as a plan without cards.
    facts = app.runtime().run_blocking([] { return query_gpus_for_plan(); });
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  PlanInput input;
  input.gpus = read_plan_gpus(facts);
  input.ui_language = ui_language;
  auto folder = TRY(app.data_dir());
  input.llm_source = machine_profile::classify_llm_provider(machine_profile::summary_provider_setting(app));

  PlanResponse response;
  // For a source that is not local, no speed is read or measured and llm_error stays empty.
  if (machine_profile::is_local_source(input.llm_source)) {
    if (auto cached = machine_profile::load_last_perf_check(folder)) {
      input.has_speed = true;
      input.speed = *cached;
      response.speed_cached = true;
    } else {
      // No fresh speed: the whole performance check runs now, and later plans read its result.
      auto check = app.runtime().run_blocking([&] { return perf_check::run_performance_check(app); });
      // The check can fail as a whole or yield no language model result; either way has_speed
      // stays false and a plan is still made.
      if (!check) {
        response.llm_error = check.error();
      } else {
        if (check->llm) {
          input.has_speed = true;
          input.speed = check->llm->chars_per_sec;
        }
        response.llm_error = check->llm_error;
      }
    }
  }
  response.plan = compute_plan(input);
  LOG_INFO(plan_log, "best settings: asr {} on {}, llm {} ({} MB)", response.plan.asr_model,
           gpu_text(response.plan.asr_gpu), response.plan.llm_class, response.plan.llm_budget_mb);
  return response;
}

std::expected<void, std::string> best_settings_apply(App& app, const Plan& plan) {
  auto folder = TRY(app.data_dir());
  auto state = copilot::copilot_state(app);
  // Checked before the first write, so an assistant that is not set up leaves every store as it
  // was.
  if (!state) return std::unexpected(app_text(app, "copilot.notReady"));

  // Working on a copy of the current settings keeps what a plan does not cover, such as the
  // provider.
  auto settings = state->settings_copy();
  settings.enabled = plan.copilot.enabled;
  settings.notes_enabled = true;
  settings.follow_up = settings.risk = settings.lookup = settings.actions = plan.copilot.suggestions;
  settings.notes_interval_sec = plan.copilot.notes_interval_sec;
  settings.suggest_interval_sec = plan.copilot.suggest_interval_sec;
  TRY(copilot::set_copilot_settings(app, settings));

  // Loaded first so that switches not assigned below keep their saved value.
  auto options = summary::load_llm_options(folder);
  options.translationAllowThinking = false;
  options.qaAllowThinking = options.projectAllowThinking = plan.thinking_cross;
  options.liveNotesAllowThinking = options.liveRiskAllowThinking = options.liveLookupAllowThinking = false;
  options.liveFollowUpAllowThinking = options.liveActionsAllowThinking = options.liveQaAllowThinking = false;
  // A failure here leaves the assistant's new settings in force and the analysis device unchanged.
  if (auto saved = summary::save_llm_options(folder, options); !saved) return saved;

  // Only the choice between processor and card is kept; the card itself is picked when the analysis runs.
  auto diarization = speakers::load_diarization_settings(folder);
  // The thread count is carried over because both values are saved together: 4 threads stay 4 when
  // the device changes.
  if (auto saved = speakers::save_diarization_settings(
          folder, {.use_cpu = !plan.diarization_gpu.has_value(), .threads = diarization.threads});
      !saved)
    return saved;

  // Only a record of what was applied: a failure to write it changes nothing the program reads.
  if (auto kept = write_file_kept(folder / last_plan_file, write_json_pretty(to_json_value(plan))); !kept)
    LOG_WARN(plan_log, "best_settings_last.json not written: {}", kept.error());
  return {};
}

}  // namespace tovrinax::best_settings
