// The machine profile's commands: the GPU verdict and its notice, the cards' load and the pinned
// card, where the engines run, the processor load and the meetings' work status.
#pragma once

namespace tovrinax {
class CommandTable;
}

namespace tovrinax::machine_profile {

void register_machine_profile_commands(CommandTable& table);

}  // namespace tovrinax::machine_profile
