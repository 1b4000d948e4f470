// The commands of the recipes pages: the recipe store and the runs.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::recipes {

void register_recipe_commands(CommandTable& table);

}  // namespace tovrinax::recipes
