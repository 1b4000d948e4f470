#include "perf_check/register.hpp"

#include "copilot/quick_check.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"
#include "perf_check/apply.hpp"
#include "records/caught.hpp"

namespace tovrinax::perf_check {
namespace {

PerfCheckResult run(CommandContext& ctx) {
  auto result = ctx.app().runtime().run_blocking([&] { return run_performance_check(ctx.app()); });
  if (!result) throw CommandError(result.error());
  return std::move(*result);
}

// The actions a recommendation offered, as the page sends them back.
struct ActionList {
  std::vector<Action> actions;
};

}  // namespace
}  // namespace tovrinax::perf_check

namespace tovrinax {
// A fault is refused with its own text alone, as the page shows it, not as a malformed argument.
template <>
struct JsonKind<perf_check::ActionList> {
  static perf_check::ActionList read(const Json& list) {
    if (!list.is_array()) throw CommandError("invalid type: expected a sequence");
    perf_check::ActionList out;
    for (const auto& item : list) {
      auto action = perf_check::action_from_json(item);
      if (!action) throw CommandError(action.error());
      out.actions.push_back(*action);
    }
    return out;
  }
};
template <>
struct TypeShape<perf_check::ActionList> {
  static std::string write(TypeShapes& shapes) { return type_shape<std::vector<perf_check::Action>>(shapes); }
};
}  // namespace tovrinax

namespace tovrinax::perf_check {
namespace {

// How many of the actions were applied.
std::size_t apply(CommandContext& ctx, Arg<"actions", ActionList> given) {
  auto applied = ctx.app().runtime().run_blocking([&] { return apply_perf_actions(ctx.app(), given->actions); });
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
