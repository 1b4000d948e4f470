#include "recipes/register.hpp"

#include "core/app.hpp"
#include "recipes/commands.hpp"

namespace tovrinax::recipes {

void register_recipes(App& app) { register_recipe_commands(app.commands()); }

}  // namespace tovrinax::recipes
