// Requests for the framework's plug-ins ("plugin:NAME|command"): routed to their implementations
// after the calling window's capabilities have been checked.
#pragma once

#include "core/commands.hpp"
#include "core/config.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {

class PluginRouter {
 public:
  explicit PluginRouter(const std::vector<Capability>& capabilities);

  // `run` is a command function as the command table takes it, typed or `Json(CommandContext&)`.
  template <class F>
  void add(std::string name, F run, std::source_location where = std::source_location::current());
  bool allowed(std::string_view window, std::string_view command) const;
  // Answers the request: a refusal, an unknown plug-in command, or the plug-in's answer (as a task).
  void route(CommandRequest&& request, App& app);
  // Every plug-in command, in name order.
  std::vector<const CommandEntry*> entries() const;

 private:
  void add_entry(CommandEntry entry);

  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> allowed_by_window_;
  std::map<std::string, CommandEntry, std::less<>> commands_;
};

template <class F>
void PluginRouter::add(std::string name, F run, std::source_location where) {
  add_entry(command_entry(std::move(name), RunMode::task, std::move(run), where));
}

inline bool is_plugin_request(std::string_view name) { return name.starts_with("plugin:"); }

// Every call of a page: a plug-in request or a command of the table. A name that is neither is
// rejected with its not-found text and nothing runs.
void invoke(CommandRequest&& request, App& app);

// The plug-ins of the desktop-shell framework: key-value store, window, event, application and
// process control.
void register_builtin_plugins(PluginRouter& router);

}  // namespace tovrinax
