// Wires the notifications into the program: the empty manager slot, the commands, and the start-up
// task that creates the manager with consent and permission recorded.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::notifications {

void register_notifications(App& app);

}  // namespace tovrinax::notifications
