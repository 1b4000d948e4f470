// Wires the recommended settings into the program: `best_settings_plan` and `best_settings_apply`.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::best_settings {

void register_best_settings(App& app);

}  // namespace tovrinax::best_settings
