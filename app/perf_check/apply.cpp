/*
 * Carries out performance actions by loading the settings an action concerns, changing a few
 * fields and saving the whole, so that the other settings keep their values. Speaker analysis and
 * model options are reached through the data folder, the live assistant's settings through its
 * state in the app.
 */
#include "perf_check/apply.hpp"

#include "copilot/commands.hpp"
#include "copilot/session.hpp"
#include "core/app.hpp"
#include "records/caught.hpp"
#include "speakers/analysis_records.hpp"
#include "summary/llm_options.hpp"
#include "text/messages.hpp"

namespace tovrinax::perf_check {
namespace {

std::expected<void, std::string> change_copilot(App& app, const std::function<void(CopilotSettings&)>& change) {
  auto state = copilot::copilot_state(app);
  if (!state) return std::unexpected(app_text(app, "copilot.notReady"));
  // The change is made on a copy and handed to set_copilot_settings, so the live state is not
  // edited in place.
  auto settings = state->settings_copy();
  change(settings);
  TRY(copilot::set_copilot_settings(app, settings));
  return {};
}

std::expected<void, std::string> apply_one(App& app, const std::filesystem::path& folder, const Action& action) {
  if (std::holds_alternative<DiarizationCpu>(action)) {
    auto settings = speakers::load_diarization_settings(folder);
    settings.use_cpu = true;
    return speakers::save_diarization_settings(folder, settings);
  }
  if (std::holds_alternative<CopilotSuggestionsOff>(action))
    return change_copilot(app, [](CopilotSettings& s) { s.follow_up = s.risk = s.lookup = s.actions = false; });
  if (auto* interval = std::get_if<CopilotNotesInterval>(&action))
    return change_copilot(app, [&](CopilotSettings& s) { s.notes_interval_sec = interval->seconds; });
  // ThinkingAllOff is the one alternative left here. A new alternative of Action without a branch
  // above would also land here and switch thinking off.
  auto options = summary::load_llm_options(folder);
  options.qaAllowThinking = options.projectAllowThinking = false;
  options.liveRiskAllowThinking = options.liveLookupAllowThinking = false;
  return summary::save_llm_options(folder, options);
}

}  // namespace

std::expected<std::size_t, std::string> apply_perf_actions(App& app, const std::vector<Action>& actions) {
  // Found before the loop, so without a data folder no action is applied.
  auto folder = TRY(app.data_dir());
  for (const auto& action : actions)
    TRY(apply_one(app, folder, action));
  // Reached only when every action succeeded, so the list's size is the number applied; an empty
  // list gives 0.
  return actions.size();
}

}  // namespace tovrinax::perf_check
