/*
 * Judges whether the live assistant's model can keep up, by one of two routes chosen from the
 * assistant's settings. The online route sends one small request and looks only at whether an
 * answer came. The local route gathers free graphics memory and model speed and leaves the verdict
 * to assess_quick_check. A model that does not answer is a verdict in both routes; the error side
 * is for a check that could not be carried out.
 */
#include "copilot/quick_check.hpp"

#include "assistant/llm.hpp"
#include "copilot/session.hpp"
#include "copilot/settings.hpp"
#include "copilot/tasks.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "records/caught.hpp"

namespace tovrinax::copilot {
namespace {

constexpr std::string_view check_log = "app_lib::copilot::quick_check";

std::expected<LlmSpeed, std::string> probe_speed(App& app) {
  auto probe = app.state().try_get<LlmSpeedProbe>();
  // An installed probe may still hold an empty function, and calling that would throw.
  if (!probe || !probe->measure) {
    LOG_WARN(check_log, "No model speed probe is installed; the model counts as not answering");
    return std::unexpected(std::string("no speed probe"));
  }
  return probe->measure(app);
}

// Any answer within 20 s counts, whatever it says; the target's own refusals are the command's errors.
std::expected<machine_profile::QuickCheckVerdict, std::string> online_check(CopilotState& state,
                                                                           const CopilotSettings& settings) {
  auto target = TRY(resolve_copilot_target(state, settings));
  auto answer = meeting_search::ask_llm_with_timeout(
      std::chrono::seconds(20), target,
      {.system = "Reply with OK.", .user = "OK?", .max_tokens = 5, .task = meeting_search::AssistantTask::LiveNotes});
  machine_profile::QuickCheckVerdict verdict;
  // Only a target that cannot be resolved returns an error above; a failed or late request becomes
  // a "bad" verdict.
  verdict.level = answer ? "good" : "bad";
  if (!answer) {
    LOG_INFO(check_log, "Online quick check failed: {}", answer.error());
    verdict.codes = {"onlineFail"};
  }
  return verdict;
}

std::expected<machine_profile::QuickCheckVerdict, std::string> local_check(App& app) {
  std::optional<std::uint64_t> free_mb;
  try {
    free_mb = app.runtime().run_blocking([] { return machine_profile::query_gpu_free_memory(); });
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  // This is the summaries' provider, not the assistant's, because the speed below is that of the
  // summaries' model.
  bool online = machine_profile::classify_llm_provider(machine_profile::summary_provider_setting(app)) ==
                machine_profile::LlmSource::online;
  auto folder = TRY(app.data_dir());

  // A stored check supplies only the speed, so first_token_ms stays empty and the probe is not
  // run.
  std::optional<double> speed = machine_profile::load_last_perf_check(folder);
  std::optional<std::uint64_t> first_token_ms;
  if (!speed) {
    auto measured = app.runtime().run_blocking([&] { return probe_speed(app); });
    if (measured) {
      speed = measured->chars_per_sec;
      first_token_ms = measured->first_token_ms;
    } else {
      // Not an error: speed stays empty, and the assessment receives that as a model without an
      // answer.
      LOG_INFO(check_log, "Quick check: the model did not answer: {}", measured.error());
    }
  }
  return machine_profile::assess_quick_check(free_mb, speed, first_token_ms, online);
}

}  // namespace

std::expected<machine_profile::QuickCheckVerdict, std::string> run_quick_check(App& app) {
  auto state = copilot_state(app);
  auto settings = state ? state->settings_copy() : default_copilot_settings();
  // The online route needs the assistant's state to resolve its target, so without a state the
  // local check runs on default settings.
  if (state && is_online_provider(settings.provider)) return online_check(*state, settings);
  return local_check(app);
}

}  // namespace tovrinax::copilot
