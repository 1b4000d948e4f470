// Recipes and their runs as the desktop program offers them.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::recipes {

void register_recipes(App& app);

}  // namespace tovrinax::recipes
