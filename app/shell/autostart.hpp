// Starting the program with the user's session, minimized to the tray. On a new installation it
// is switched on once; a marker in the data folder makes sure that happens only once per profile.
#pragma once

#include "core/config.hpp"
#include "text/ui_language.hpp"

#include <expected>
#include <string>

namespace tovrinax {

class App;
class CommandTable;

// The entry of the program `config` describes: a release candidate keeps one of its own.
bool read_autostart_entry(const AppConfig& config);
// A failure is worded in `language`.
std::expected<void, std::string> write_autostart_entry(const AppConfig& config, InterfaceLanguage language, bool enabled);

// A folder that cannot be listed, or that holds nothing but this start's logs and the pages'
// address, belongs to a new installation. It is judged before the start steps run, because other
// rooms write their first files there while they start, some of them on other threads.
bool data_folder_is_new(const App& app);
// Called once by the setup hook.
void apply_autostart_default(App& app, bool new_installation);

void register_autostart_commands(CommandTable& table);

}  // namespace tovrinax
