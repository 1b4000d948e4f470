// The command table through which the pages reach the back end, and its dispatcher. Each module
// registers its commands with `register_<module>_commands(CommandTable&)`.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// A large answer written as JSON text piece by piece instead of held whole. `AnswerPieces` takes
// the consecutive pieces of one JSON value and answers false once the receiver has gone; the writer
// then stops. The writer runs after the command function has returned, on the transport's thread:
// an exception it throws before its first piece rejects the call with its text.
using AnswerPieces = std::function<bool(std::string_view piece)>;
using AnswerWriter = std::function<void(const AnswerPieces& write)>;
using PieceResponder = std::function<void(AnswerWriter)>;

// One request of a page. Whoever holds it owns it; it is answered at most once.
struct CommandRequest {
  std::string name;
  Json args = Json::object();
  std::string window = "main";
  Responder respond;
  // Set by a transport that sends answers as they are written. Unset, a written answer is read
  // back into a value and goes to `respond`.
  PieceResponder respond_in_pieces;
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

  // Makes `writer` the answer; the command function then returns the value this gives back (null).
  Json answer_in_pieces(AnswerWriter writer) {
    written_answer_ = std::move(writer);
    return nullptr;
  }
  AnswerWriter take_written_answer() { return std::exchange(written_answer_, nullptr); }

 private:
  const Json* find(std::string_view key) const;
  std::string missing_key_message(std::string_view key) const;
  std::string missing_state_message(std::string_view parameter, std::string_view type) const;

  std::string command_;
  const Json& args_;
  const std::string& window_;
  App& app_;
  AnswerWriter written_answer_;
};

// Writes a JSON array with one element per line ("[", then each element on a line of its own
// with "," after all but the last, then "]"), so that a reader may take the elements while the
// rest still arrive. The text goes out in blocks of about 64 KB, or sooner when a block has been
// collecting for a while, so that the first elements of a slow answer are not held back.
class AnswerRows {
 public:
  explicit AnswerRows(const AnswerPieces& write);
  // The buffer to append the next element's JSON text to.
  std::string& next();
  // After each element: sends the block when it is due. False once the receiver has gone.
  bool sent_if_due();
  // Closes the array and sends the rest; false when the receiver has gone.
  bool finish();

 private:
  bool send();

  const AnswerPieces& write_;
  std::string block_;
  std::size_t count_ = 0;
  std::chrono::steady_clock::time_point block_started_;
};

// Runs `writer` and sends its text as a successful call answer ({"ok":true,"value":...}) through
// `send`, or the error answer when the writer throws before its first piece. An exception thrown
// later is passed on: the answer is then cut off. False when `send` refused a piece.
bool write_call_answer(const AnswerWriter& writer, const AnswerPieces& send);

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
// The same from the call's parsed value.
CommandRequest read_call_value(Json body);
// The answer as both transports carry it: {"ok": true, "value": ...} or {"ok": false, "error": TEXT}.
Json call_answer(CommandResult result);

// "command `NAME` not found"
std::string command_not_found_message(std::string_view name);

// Runs one request: at once on this thread, or as a detached task on the shared runtime.
// False when the name is not in the table; the request is then left as it was, unanswered.
bool dispatch_command(CommandRequest&& request, App& app);

// Answers the request's call, unless it has been answered already.
void answer(CommandRequest& request, CommandResult result);
// The same with an answer written in pieces: handed to the transport that sends pieces, else
// written out here and read back into a value.
void answer(CommandRequest& request, AnswerWriter writer);

// Runs `entry` for `request` as a detached task on the shared runtime.
void spawn_command(const CommandEntry& entry, CommandRequest&& request, App& app);

// Runs a command function by the argument and answer rules (used by the dispatcher and by
// plug-in calls): the result resolves the call, a CommandError or other exception rejects it.
void run_command(const CommandEntry& entry, CommandRequest& request, App& app);

}  // namespace tovrinax
