/*
 * Turns starting with the user's session on or off by writing or removing one .desktop file in the
 * XDG autostart folder. Reading and writing both build the path from autostart_dir and the entry's
 * file stem, so the file on disk is the whole state and nothing is cached between calls. The
 * command line is put together argument by argument, with the quoting the desktop entry format
 * asks for.
 */
#include "platform/autostart.hpp"

#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace tovrinax::platform {
namespace fs = std::filesystem;

namespace {
fs::path entry_file(const fs::path& dir, const AutostartEntry& entry) { return dir / (entry.file_stem + ".desktop"); }
}  // namespace

std::expected<fs::path, std::string> autostart_dir() {
  // A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask, and HOME takes
  // over: "conf" is skipped, while "/home/u/.cfg" gives "/home/u/.cfg/autostart".
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return fs::path(config) / "autostart";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "autostart";
  return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is set"));
}

bool read_autostart(const AutostartEntry& entry) {
  auto dir = autostart_dir();
  if (!dir) return false;
  std::ifstream in(entry_file(*dir, entry));
  if (!in) return false;
  bool has_command = false;
  bool hidden = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // "Exec=" is five characters long, so a size above 5 means that something follows it; a bare
    // "Exec=" names no command.
    if (line.starts_with("Exec=") && line.size() > 5) has_command = true;
    if (line == "Hidden=true") hidden = true;
  }
  return has_command && !hidden;
}

std::string desktop_exec_argument(const std::string& argument, bool always_quote) {
  bool plain = !always_quote && !argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
  if (plain) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // field codes start with %, so a literal one is doubled
    quoted += c;
  }
  quoted += '"';
  // Inside a desktop entry value a backslash is itself escaped once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<void, std::string> write_autostart(const AutostartEntry& entry, bool enabled, const fs::path& program,
                                                 const std::vector<std::string>& arguments) {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  auto file = entry_file(*dir, entry);
  if (!enabled) {
    std::error_code error;
    // fs::remove leaves the error code clear when the file does not exist, so switching off twice
    // succeeds.
    fs::remove(file, error);
    if (error) return std::unexpected(error.message());
    return {};
  }
  std::error_code error;
  fs::create_directories(*dir, error);
  if (error) return std::unexpected(error.message());
  // The program is quoted whatever its path holds, while an argument such as --hidden stays bare.
  std::string exec = desktop_exec_argument(program.string(), true);
  for (const auto& argument : arguments) exec += " " + desktop_exec_argument(argument);
  std::string content = "[Desktop Entry]\nType=Application\nName=" + entry.display_name + "\nExec=" + exec +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return write_file_atomic(file, content,
                           fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
}

}  // namespace tovrinax::platform
