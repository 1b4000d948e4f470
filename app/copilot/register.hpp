// The live assistant: its commands, and its state, listeners and session loop from start-up on.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::copilot {

void register_copilot(App& app);

}  // namespace tovrinax::copilot
