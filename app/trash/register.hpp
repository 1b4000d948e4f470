// Wires the cleanup of worthless recordings and the meeting trash into the program: the cleanup
// and trash commands of the pages, and the retention task that purges the trash every 6 hours.
#pragma once

#include <string_view>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::trash {

void register_trash_commands(CommandTable& table);
void register_trash(App& app);

// The query of the cleanup's list: the meetings with a recording folder that are not in the
// trash, newest first (by id, last first, among meetings of the same time), from their index.
extern const std::string_view recorded_meetings_newest_first;
// The lines of those meetings, a meeting's lines together.
extern const std::string_view recorded_meetings_lines;

}  // namespace tovrinax::trash
