// Wires the cleanup of worthless recordings and the meeting trash into the program: the cleanup
// and trash commands of the pages, and the retention task that purges the trash every 6 hours.
#pragma once

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::trash {

void register_trash_commands(CommandTable& table);
void register_trash(App& app);

}  // namespace tovrinax::trash
