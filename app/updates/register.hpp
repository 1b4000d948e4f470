// Wires software updates into the program: the update source commands, the check and the install,
// and the restart into the installed version.
#pragma once

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::updates {

void register_update_commands(CommandTable& table);
void register_updates(App& app);

}  // namespace tovrinax::updates
