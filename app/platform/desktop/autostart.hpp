// Starting with the user's session: one XDG autostart entry ("<name>.desktop" in
// `$XDG_CONFIG_HOME/autostart`, else `~/.config/autostart`) that runs the program with its
// arguments. The entry is on exactly while that file exists and names a command to run.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::platform {

struct AutostartEntry {
  std::string file_stem;     // file name without ".desktop"
  std::string display_name;  // the entry's Name=
};

std::expected<std::filesystem::path, std::string> autostart_dir();

// True when the entry exists and is on (`autostart_entry_enabled`).
bool read_autostart(const AutostartEntry& entry);

// Whether an entry's text starts the program at login: its [Desktop Entry] group names a command
// and is switched off neither by Hidden=true nor by X-GNOME-Autostart-enabled=false, the two ways
// desktops turn an entry off without deleting it.
bool autostart_entry_enabled(std::string_view content);

// Writes the entry to run `program` with `arguments`, or removes it. A missing entry counts as
// removed. An entry that stands whole under its name, its folder alone not synced, is written;
// `warn` hears that its new name may not outlive a power cut.
std::expected<void, std::string> write_autostart(const AutostartEntry& entry, bool enabled,
                                                 const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 const std::function<void(const std::string&)>& warn = {});

// One argument of an Exec= line: quoted when asked or when it holds anything but plain
// characters, with the characters the desktop entry format reserves escaped.
std::string desktop_exec_argument(const std::string& argument, bool always_quote = false);

}  // namespace tovrinax::platform
