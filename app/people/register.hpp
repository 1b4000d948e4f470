// Wires the people changes into the program: the rename, merge and delete commands of the people page.
#pragma once

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::people {

void register_people_commands(CommandTable& table);
void register_people(App& app);

}  // namespace tovrinax::people
