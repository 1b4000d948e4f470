/*
 * Turns the start with the user's session on and off through one platform entry, and switches it
 * on once for a new installation. The page's commands and that default share
 * write_autostart_entry, so both act on the same entry. data_folder_is_new has to be asked before
 * apply_autostart_default, which puts a marker of its own into the folder it judges.
 */
#include "shell/autostart.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/or_fail.hpp"
#include "platform/desktop/autostart.hpp"
#include "platform/paths.hpp"
#include "text/messages.hpp"

#include <fstream>

namespace tovrinax {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view autostart_log = "app_lib::autostart";
constexpr std::string_view marker_name = "autostart-default-v1";

// A release build and a release-candidate build keep separate entries.
platform::AutostartEntry entry(const AppConfig& config) {
  if (is_release_candidate(config)) return {"tovrinax-rc", "Tovrinax RC"};
  return {"tovrinax", "Tovrinax"};
}

}  // namespace

bool read_autostart_entry(const AppConfig& config) { return platform::read_autostart(entry(config)); }

std::expected<void, std::string> write_autostart_entry(const AppConfig& config, InterfaceLanguage language,
                                                      bool enabled) {
  if (!enabled) {
    if (auto removed = platform::write_autostart(entry(config), false, {}, {}); !removed)
      return std::unexpected(lookup_message(language, "autostart.removeFailed", {{"error", removed.error()}}));
    return {};
  }
  // The entry names the path of the program that is running now, so switching autostart on again
  // from another place rewrites it.
  auto program = platform::current_exe();
  if (program.empty()) return std::unexpected(std::string("the program's own path cannot be read"));
  auto warn = [](const std::string& text) { LOG_WARN(autostart_log, "autostart: {}", text); };
  if (auto written = platform::write_autostart(entry(config), true, program, {"--minimized"}, warn); !written)
    return std::unexpected(lookup_message(language, "autostart.writeFailed", {{"error", written.error()}}));
  return {};
}

bool data_folder_is_new(const App& app) {
  auto folder = app.data_dir();
  // This answer switches nothing on by itself: apply_autostart_default also gives up when there is
  // no folder.
  if (!folder) return true;
  std::error_code error;
  fs::directory_iterator entries(*folder, error);
  if (error) return true;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return false;
    // The logs and the pages' address are written at every start, before this check.
    auto name = entries->path().filename();
    if (name != "logs" && name != "bridge-address") return false;
  }
  // A failed step leaves the end iterator, so the loop ends and the error shows up here: a folder
  // read only in part counts as old.
  return !error;
}

void apply_autostart_default(App& app, bool new_installation) {
  auto folder = app.data_dir();
  if (!folder) return;
  std::error_code error;
  // An old installation gets the marker as well, but no entry. Later starts stop here, so
  // autostart stays off once the user has turned it off.
  if (fs::exists(*folder / marker_name, error)) return;
  fs::create_directories(*folder, error);
  (void)platform::write_file_atomic(*folder / marker_name, "1");
  if (new_installation && write_autostart_entry(app.config(), interface_language(app), true))
    LOG_INFO(autostart_log, "autostart: default on (new install)");
}

void register_autostart_commands(CommandTable& table) {
  table.add("autostart_get", RunMode::task, [](CommandContext& context) { return read_autostart_entry(context.app().config()); });
  table.add("autostart_set", RunMode::task, [](CommandContext& context, Arg<"enabled", bool> enabled) {
    // A failure leaves the command here, so the log line below tells only of changes that were
    // made.
    or_fail(write_autostart_entry(context.app().config(), interface_language(context.app()), *enabled));
    LOG_INFO(autostart_log, "autostart: {}", *enabled ? "on" : "off");
  });
}

}  // namespace tovrinax
