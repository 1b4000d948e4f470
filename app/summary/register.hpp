// The summary room's commands (local servers, model options, templates, the built-in model) with its start-up steps (the built-in models' lookups and manager, the bundled templates, the move of old custom-server settings) and its exit step, the built-in model helper's shutdown.
#pragma once

namespace tovrinax {
class App;
}  // namespace tovrinax

namespace tovrinax::summary {

void register_summary(App& app);

}  // namespace tovrinax::summary
