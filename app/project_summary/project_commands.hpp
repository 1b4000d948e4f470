// The project commands of the pages (list, create, rename, delete, file a meeting, mark an item,
// start an update, read a project and one of its versions) and the wiring of the rolling update
// into the hand-off that other features call.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::projects {

// Registers the commands and makes `spawn_project_summary_update` start real updates.
void register_project_commands(CommandTable& table);

}  // namespace tovrinax::projects
