#include "perf_check/register.hpp"

#include "copilot/quick_check.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "perf_check/apply.hpp"
#include "records/caught.hpp"

namespace tovrinax::perf_check {
namespace {

Json run(CommandContext& ctx) {
  auto result = ctx.app().runtime().run_blocking([&] { return run_performance_check(ctx.app()); });
  if (!result) throw CommandError(result.error());
  return to_json(*result);
}

Json apply(CommandContext& ctx) {
  auto list = ctx.arg<Json>("actions");
  if (!list.is_array()) throw CommandError("invalid type: expected a sequence");
  std::vector<Action> actions;
  for (const auto& item : list) {
    auto action = action_from_json(item);
    if (!action) throw CommandError(action.error());
    actions.push_back(*action);
  }
  auto applied = ctx.app().runtime().run_blocking([&] { return apply_perf_actions(ctx.app(), actions); });
  if (!applied) throw CommandError(applied.error());
  return *applied;
}

}  // namespace

void register_perf_check(App& app) {
  app.commands().add("perf_check_run", RunMode::task, run);
  app.commands().add("perf_check_apply", RunMode::task, apply);
  app.state().manage(std::make_shared<copilot::LlmSpeedProbe>(
      copilot::LlmSpeedProbe{[](App& app) -> std::expected<copilot::LlmSpeed, std::string> {
        auto probe = TRY(probe_llm_speed(app));
        return copilot::LlmSpeed{probe.chars_per_sec, probe.first_token_ms};
      }}));
}

}  // namespace tovrinax::perf_check
