#include "best_settings/register.hpp"

#include "best_settings/best_settings.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/runtime.hpp"

namespace tovrinax::best_settings {

void register_best_settings(App& app) {
  app.commands().add("best_settings_plan", RunMode::task, [](CommandContext& ctx) -> Json {
    auto language = ctx.arg<std::optional<std::string>>("uiLanguage").value_or("zh-TW");
    auto response = best_settings_plan(ctx.app(), language);
    if (!response) throw CommandError(response.error());
    return to_json(*response);
  });
  app.commands().add("best_settings_apply", RunMode::task, [](CommandContext& ctx) -> Json {
    auto plan = ctx.arg<Plan>("plan");
    auto applied = ctx.app().runtime().run_blocking([&] { return best_settings_apply(ctx.app(), plan); });
    if (!applied) throw CommandError(applied.error());
    return nullptr;
  });
}

}  // namespace tovrinax::best_settings
