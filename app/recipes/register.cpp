#include "recipes/register.hpp"

#include "core/app.hpp"
#include "recipes/commands.hpp"
#include "recipes/recipe_runs.hpp"

namespace tovrinax::recipes {

void register_recipes(App& app) {
  register_recipe_commands(app.commands());
  // A run holds the program until its model request ends: stop them all on the way out.
  app.on_exit([](App& app) {
    if (auto runs = app.state().try_get<RecipeRuns>()) runs->cancel_all();
  });
}

}  // namespace tovrinax::recipes
