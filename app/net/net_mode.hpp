// The process-wide online switch: while it is off (offline mode) nothing may reach another
// computer. The program starts offline until the settings say otherwise.
#pragma once

namespace tovrinax::net {

bool is_online();
void set_online(bool online);

}  // namespace tovrinax::net
