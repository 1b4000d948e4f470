/*
 * Reads and writes the session's autostart entry, with the on or off decision kept in
 * autostart_entry_enabled, which works on text alone and needs no file. read_autostart feeds it
 * the file's content and answers false when there is no folder or no content to read.
 * write_autostart goes the other way, from the arguments through desktop_exec_argument to one
 * atomic write. A write error that still leaves the entry in place goes to the warn callback
 * instead of failing the call.
 */
#include "platform/desktop/autostart.hpp"

#include "platform/paths.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace tovrinax::platform {
namespace fs = std::filesystem;

namespace {

fs::path entry_file(const fs::path& dir, const AutostartEntry& entry) { return dir / (entry.file_stem + ".desktop"); }

// The desktop entry format's booleans, as the session's own reader takes them.
bool is_true(std::string_view value) { return value == "true" || value == "1"; }
bool is_false(std::string_view value) { return value == "false" || value == "0"; }

}  // namespace

std::expected<fs::path, std::string> autostart_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
    return fs::path(config) / "autostart";
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".config" / "autostart";
  return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is set"));
}

bool autostart_entry_enabled(std::string_view content) {
  bool in_entry = false;
  bool has_command = false;
  bool switched_off = false;
  std::size_t start = 0;
  // The bound is inclusive and start moves one past each line end, so a last line without a
  // newline is still read: for "ab" end is 2, start becomes 3 and the loop stops.
  while (start <= content.size()) {
    auto end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size();
    auto line = trim_whitespace(content.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header, such as an action's, ends the entry's own group, so an Exec under
      // it is not counted.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    auto equals = line.find('=');
    if (!in_entry || equals == std::string_view::npos) continue;
    auto key = trim_whitespace(line.substr(0, equals));
    auto value = trim_whitespace(line.substr(equals + 1));
    // The last Exec in the group decides, while switched_off stays set once it is set.
    if (key == "Exec") has_command = !value.empty();
    // Desktops switch an entry off by either key rather than deleting the file.
    if (key == "Hidden" && is_true(value)) switched_off = true;
    if (key == "X-GNOME-Autostart-enabled" && is_false(value)) switched_off = true;
  }
  return has_command && !switched_off;
}

bool read_autostart(const AutostartEntry& entry) {
  auto dir = autostart_dir();
  if (!dir) return false;
  auto content = read_whole_file(entry_file(*dir, entry));
  return content && autostart_entry_enabled(*content);
}

std::string desktop_exec_argument(const std::string& argument, bool always_quote) {
  // An empty argument is not plain: it has to be written as "" or it would vanish from the command
  // line.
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
  // For example a$b becomes "a\$b" in the first pass and "a\\$b" here; a reader undoes the two
  // layers in reverse order.
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

std::expected<void, std::string> write_autostart(const AutostartEntry& entry, bool enabled, const fs::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 const std::function<void(const std::string&)>& warn) {
  auto dir = TRY(autostart_dir());
  auto file = entry_file(dir, entry);
  if (!enabled) {
    std::error_code error;
    fs::remove(file, error);
    if (error) return std::unexpected(error.message());
    return {};
  }
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return std::unexpected(error.message());
  std::string exec = desktop_exec_argument(program.string(), true);
  for (const auto& argument : arguments) exec += " " + desktop_exec_argument(argument);
  std::string content = "[Desktop Entry]\nType=Application\nName=" + entry.display_name + "\nExec=" + exec +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  auto written = write_file_atomic_errno(
      file, content, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // The result may carry an error and still count as written, so this test comes before the plain
  // check of written below.
  if (!stands_in_place(written)) return std::unexpected(std::move(written.error().text));
  if (!written && warn) warn(written.error().text + "; the entry is kept");
  return {};
}

}  // namespace tovrinax::platform
