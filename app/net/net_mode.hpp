// The process-wide network switch. The program starts offline at every start (the position is
// never stored); while offline no request leaves the computer except to a loopback host. Going
// online needs the user's yes; every switch to offline counts up `offline_count`, so work that
// went out online can tell that it must stop, even when the switch is back on by then.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::net {

struct NetModeState {
  std::uint64_t offline_count = 0;
  bool online = false;
};

bool is_online();
NetModeState read_net_mode();

// Moves the switch; true when the position changed.
bool set_online(bool online);

// The "net.offline" text in the current interface language, whatever the switch says.
std::string net_offline_text();

// `net_mode_set`: asks before going online, then moves the switch, logs, and tells every window.
bool set_network_mode(App& app, bool online);

void register_net_mode_commands(CommandTable& table);

}  // namespace tovrinax::net
