/*
 * Adds the two commands that compute and apply a plan, and turns their error results into
 * CommandError.
 */
#include "best_settings/register.hpp"

#include "best_settings/best_settings.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"

namespace tovrinax::best_settings {

void register_best_settings(App& app) {
  app.commands().add("best_settings_plan", RunMode::task,
                     [](CommandContext& ctx, Arg<"uiLanguage", std::optional<std::string>> given) {
    // A page that sends no language gets the plan for "zh-TW".
    auto language = given->value_or("zh-TW");
    auto response = best_settings_plan(ctx.app(), language);
    if (!response) throw CommandError(response.error());
    return std::move(*response);
  });
  app.commands().add("best_settings_apply", RunMode::task, [](CommandContext& ctx, Arg<"plan", Plan> plan) {
    // Capturing by reference works because the result is awaited before the handler returns.
    auto applied = ctx.app().runtime().run_blocking([&] { return best_settings_apply(ctx.app(), *plan); });
    if (!applied) throw CommandError(applied.error());
  });
}

}  // namespace tovrinax::best_settings
