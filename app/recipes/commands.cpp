#include "recipes/commands.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "recipes/recipe_runs.hpp"
#include "recipes/recipe_store.hpp"

namespace tovrinax::recipes {
namespace {

std::filesystem::path data_folder(CommandContext& ctx) {
  return or_fail(ctx.app().data_dir());
}

Json recipes_list(CommandContext& ctx) {
  auto folder = data_folder(ctx);
  Json out = Json::array();
  for (const auto& recipe : list_all_recipes(folder)) out.push_back(to_json_value(recipe));
  return out;
}

Json recipes_save(CommandContext& ctx) {
  auto recipe = ctx.arg<Recipe>("recipe");
  auto saved = or_fail(save_user_recipe(data_folder(ctx), recipe));
  return to_json_value(saved);
}

Json recipes_delete(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  or_fail(delete_user_recipe(data_folder(ctx), id));
  return nullptr;
}

Json recipe_run(CommandContext& ctx) {
  auto request = ctx.arg<RunRequest>("request");
  auto folder = data_folder(ctx);
  std::optional<Recipe> recipe;
  for (auto& candidate : list_all_recipes(folder))
    if (candidate.id == request.recipe_id) {
      recipe = std::move(candidate);
      break;
    }
  if (!recipe) throw CommandError(recipe_not_found_text());
  auto run_id = new_uuid_v4();
  std::stop_source token;
  register_run(run_id, token);
  std::weak_ptr<App> handle = ctx.app().weak_from_this();
  ctx.app().runtime().spawn_blocking([handle, recipe = std::move(*recipe), request, run_id, token, folder] {
    auto app = handle.lock();
    if (!app) return;
    RunServices services;
    services.pool = database::library_pool(*app);
    services.config_dir = folder;
    services.llm = meeting_search::llm_services(*app);
    services.emit = [&app](EventName event, const Json& payload) {
      if (auto sent = app->events().emit(event, payload); !sent && event == run_done_event)
        LOG_WARN("app_lib::recipes", "Emitting recipe result failed: {}", sent.error());
    };
    run_recipe_task(services, recipe, request, run_id, token);
  });
  return run_id;
}

Json recipe_cancel(CommandContext& ctx) { return cancel_run(ctx.arg<std::string>("runId")); }

Json recipe_runs_list(CommandContext& ctx) {
  auto meeting = ctx.arg<std::optional<std::string>>("meetingId");
  auto project = ctx.arg<std::optional<std::string>>("projectId");
  auto pool = database::command_pool(ctx);
  auto runs = or_fail(ctx.app().runtime().run_blocking([&] { return list_recipe_runs(*pool, meeting, project); }));
  Json out = Json::array();
  for (const auto& run : runs) out.push_back(to_json_value(run));
  return out;
}

Json recipe_run_delete(CommandContext& ctx) {
  auto id = ctx.arg<std::string>("id");
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_recipe_run(*pool, id); }));
  return nullptr;
}

}  // namespace

void register_recipe_commands(CommandTable& table) {
  table.add("recipes_list", RunMode::task, recipes_list);
  table.add("recipes_save", RunMode::task, recipes_save);
  table.add("recipes_delete", RunMode::task, recipes_delete);
  table.add("recipe_run", RunMode::task, recipe_run);
  table.add("recipe_cancel", RunMode::task, recipe_cancel);
  table.add("recipe_runs_list", RunMode::task, recipe_runs_list);
  table.add("recipe_run_delete", RunMode::task, recipe_run_delete);
}

}  // namespace tovrinax::recipes
