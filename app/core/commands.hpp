// The command table through which the pages reach the back end, and its dispatcher. Each module
// registers its commands with `register_<module>_commands(CommandTable&)`.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovrinax {

class App;

// A command's failure; what() is the text the page receives.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class RunMode { at_once, task };

using CommandResult = std::expected<Json, std::string>;
using Responder = std::function<void(CommandResult)>;

// One request of a page. Whoever holds it owns it; it is answered at most once.
struct CommandRequest {
  std::string name;
  Json args = Json::object();
  std::string window = "main";
  Responder respond;
};

// What a command function sees: its arguments, read by the record rules under lower-camel-case
// keys, the managed state and the rest of the application.
class CommandContext {
 public:
  CommandContext(std::string_view command, const Json& args, const std::string& window, App& app)
      : command_(command), args_(args), window_(window), app_(app) {}

  // A required argument missing from the object, or a value that does not fit T, throws the
  // error that rejects the call; an optional argument may be missing or null.
  template <class T>
  T arg(std::string_view key) const {
    const Json* value = find(key);
    if constexpr (is_optional_v<T>) {
      if (!value || value->is_null()) return T{};
    } else {
      if (!value) throw CommandError(missing_key_message(key));
    }
    try {
      return read_value<T>(*value);
    } catch (const RecordError& error) {
      throw CommandError(invalid_args_message(key, command_, error.what()));
    }
  }

  // A managed state object; one that is not registered rejects the call.
  template <class T>
  std::shared_ptr<T> state(std::string_view parameter) const;

  const std::string& command() const { return command_; }
  const std::string& window() const { return window_; }
  const Json& args() const { return args_; }
  App& app() const { return app_; }

 private:
  const Json* find(std::string_view key) const;
  std::string missing_key_message(std::string_view key) const;
  std::string missing_state_message(std::string_view parameter, std::string_view type) const;

  std::string command_;
  const Json& args_;
  const std::string& window_;
  App& app_;
};

using CommandFn = std::function<Json(CommandContext&)>;

struct CommandEntry {
  std::string name;
  RunMode mode;
  CommandFn run;
  std::source_location where;  // where it was registered; a panic report points there
};

class CommandTable {
 public:
  // Names are unique; adding one twice is a programming error and throws.
  void add(std::string name, RunMode mode, CommandFn run,
           std::source_location where = std::source_location::current());
  // Exact match: same length, same bytes.
  const CommandEntry* find(std::string_view name) const;
  std::vector<const CommandEntry*> entries() const;

 private:
  std::vector<std::unique_ptr<CommandEntry>> entries_;
  std::unordered_map<std::string_view, const CommandEntry*> by_name_;
};

// A page's call as both transports carry it: {"cmd": NAME, "args": {...}, "window": LABEL}, with
// "args" and "window" optional. Throws RecordError naming what is wrong; `respond` is left unset.
CommandRequest read_call(std::string_view text);
// The answer as both transports carry it: {"ok": true, "value": ...} or {"ok": false, "error": TEXT}.
Json call_answer(CommandResult result);

// "command `NAME` not found"
std::string command_not_found_message(std::string_view name);

// Runs one request: at once on this thread, or as a detached task on the shared runtime.
// False when the name is not in the table; the request is then left as it was, unanswered.
bool dispatch_command(CommandRequest&& request, App& app);

// Answers the request's call, unless it has been answered already.
void answer(CommandRequest& request, CommandResult result);

// Runs `entry` for `request` as a detached task on the shared runtime.
void spawn_command(const CommandEntry& entry, CommandRequest&& request, App& app);

// Runs a command function by the argument and answer rules (used by the dispatcher and by
// plug-in calls): the result resolves the call, a CommandError or other exception rejects it.
void run_command(const CommandEntry& entry, CommandRequest& request, App& app);

}  // namespace tovrinax
