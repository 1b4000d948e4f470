// The commands of the talk statistics: one meeting's and a project's statistics, and the people
// list and one person's page.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::talk_stats {

void register_talk_stats_commands(CommandTable& table);

}  // namespace tovrinax::talk_stats
