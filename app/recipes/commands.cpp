/*
 * Connects the recipe commands to the recipe store, the run code and the database. Store commands
 * work on files under the app's data folder, while listing and deleting past runs go through
 * run_blocking with a database pool. Starting a run returns its id at once and leaves the work to
 * a spawned task; cancelling reaches that task through the RecipeRuns object both get from the
 * app's state.
 */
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
#include "text/output_language.hpp"

namespace tovrinax::recipes {
namespace {

std::filesystem::path data_folder(CommandContext& ctx) {
  return or_fail(ctx.app().data_dir());
}

std::vector<Recipe> recipes_list(CommandContext& ctx) {
  return list_all_recipes(interface_language(ctx.app()), data_folder(ctx), get_output_language(ctx.app()));
}

Recipe recipes_save(CommandContext& ctx, Arg<"recipe", Recipe> recipe) {
  return or_fail(save_user_recipe(interface_language(ctx.app()), data_folder(ctx), *recipe));
}

void recipes_delete(CommandContext& ctx, Arg<"id", std::string> id) {
  or_fail(delete_user_recipe(interface_language(ctx.app()), data_folder(ctx), *id));
}

// The run's id; its lines and its result follow as events.
std::string recipe_run(CommandContext& ctx, Arg<"request", RunRequest> given) {
  const RunRequest& request = *given;
  auto folder = data_folder(ctx);
  auto language = get_output_language(ctx.app());
  std::optional<Recipe> recipe;
  for (auto& candidate : list_all_recipes(interface_language(ctx.app()), folder, language))
    if (candidate.id == request.recipe_id) {
      // The loop variable is a reference into the list made for this loop, so the recipe can be
      // moved out instead of copied.
      recipe = std::move(candidate);
      break;
    }
  // Thrown before anything is registered, so an unknown recipe id leaves no entry in RecipeRuns.
  if (!recipe) throw CommandError(recipe_not_found_text(interface_language(ctx.app())));
  auto run_id = new_uuid_v4();
  std::stop_source token;
  auto runs = ctx.app().state().get_or_make<RecipeRuns>();
  // Added before the task is spawned and before the id is returned, so a cancel that names the id
  // finds the run. Copies of a stop_source share one stop state, so the task's copy sees the
  // request.
  runs->add(run_id, token);
  // Weak, so a waiting task does not keep the app alive; once locked, the app stays alive until
  // the task ends, which keeps the `events` pointer below valid.
  std::weak_ptr<App> handle = ctx.app().weak_from_this();
  ctx.app().runtime().spawn_blocking([handle, recipe = std::move(*recipe), request, run_id, token, folder, language,
                                      runs] {
    auto app = handle.lock();
    if (!app) return;
    RunServices services;
    services.pool = database::library_pool(*app);
    services.config_dir = folder;
    services.llm = meeting_search::llm_services(*app);
    services.output_language = language;
    services.events = &app->events();
    services.runs = runs;
    run_recipe_task(services, recipe, request, run_id, token);
  });
  return run_id;
}

std::vector<RecipeRun> recipe_runs_list(CommandContext& ctx, Arg<"meetingId", std::optional<std::string>> meeting,
                                        Arg<"projectId", std::optional<std::string>> project) {
  auto pool = database::command_pool(ctx);
  // Capturing by reference works because run_blocking gives back the result before these locals
  // go.
  return or_fail(ctx.app().runtime().run_blocking([&] { return list_recipe_runs(*pool, *meeting, *project); }));
}

void recipe_run_delete(CommandContext& ctx, Arg<"id", std::string> id) {
  auto pool = database::command_pool(ctx);
  or_fail(ctx.app().runtime().run_blocking([&] { return delete_recipe_run(*pool, *id); }));
}

}  // namespace

void register_recipe_commands(CommandTable& table) {
  table.add("recipes_list", RunMode::task, recipes_list);
  table.add("recipes_save", RunMode::task, recipes_save);
  table.add("recipes_delete", RunMode::task, recipes_delete);
  table.add("recipe_run", RunMode::task, recipe_run);
  // Whether the run was still going.
  table.add("recipe_cancel", RunMode::task,
            [](CommandContext& ctx, Arg<"runId", std::string> run_id) {
              return ctx.app().state().get_or_make<RecipeRuns>()->cancel(*run_id);
            });
  table.add("recipe_runs_list", RunMode::task, recipe_runs_list);
  table.add("recipe_run_delete", RunMode::task, recipe_run_delete);
}

}  // namespace tovrinax::recipes
