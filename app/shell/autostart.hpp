// Starting the program with the user's session, minimized to the tray. On a new installation it
// is switched on once; a marker in the data folder makes sure that happens only once per profile.
#pragma once

#include <expected>
#include <string>

namespace tovrinax {

class App;
class CommandTable;

bool read_autostart_entry();
std::expected<void, std::string> write_autostart_entry(bool enabled);

// Called once by the setup hook.
void apply_autostart_default(App& app);

void register_autostart_commands(CommandTable& table);

}  // namespace tovrinax
