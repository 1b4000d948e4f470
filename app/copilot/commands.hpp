// The live assistant's commands of the pages.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::copilot {

void register_copilot_commands(CommandTable& table);

}  // namespace tovrinax::copilot
