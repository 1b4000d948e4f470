// Wires the machine profile into the program: its commands, the pinned card and the release
// candidate's runtime folder at start, and the load guard.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::machine_profile {

void register_machine_profile(App& app);

}  // namespace tovrinax::machine_profile
