// The kinds of failure a user is told about, and the form in which a failure travels to a page.
//
// A failure that reaches a user is named by its kind; the kind's sentence (in the interface
// language, with the next step the user can take) is the only text shown, and what the library
// beneath said goes to the log. A failure travels as the text "<code>|<sentence>" (a command's
// error, an event's "error", a stored status), which the command answer splits into its "error"
// and "kind" members and the pages read back with the same codes. The sentences themselves live
// in the interface dictionaries (`text/failure.hpp` looks them up).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

enum class FailureKind {
  offline,            // the program's Offline mode is on
  no_network,         // this computer has no route to the server
  name_not_resolved,  // the server's name could not be looked up
  refused,            // the server refused the connection
  connection_lost,    // the connection broke off or took too long
  server_error,       // the server answered with an error status ({status})
  not_offered,        // this version cannot get the file
  disk_full,          // no space left on the disk
  no_permission,      // the program may not write there
  read_only,          // the disk is read-only
  folder_missing,     // a folder on the path does not exist (its disk removed, …)
  not_a_folder,       // a file stands where a folder should be
  digest_mismatch,    // a downloaded file did not match its published checksum
  file_damaged,       // a file is damaged or incomplete
  busy_library,       // the meeting library is busy with another writer
  library_failed,     // the meeting library could not do it otherwise
  not_audio,          // a file holds no audio that can be read
  too_long,           // the text is longer than the model reads ({limit})
  bad_value,          // a value could not be read (a number out of range, …)
  unexpected,         // a fault of the program itself
};

// The code a page knows the kind by: "noNetwork", "busyLibrary", …
std::string_view failure_code(FailureKind kind);
std::optional<FailureKind> failure_kind_of_code(std::string_view code);

// The kind and the sentence of a failure text "<code>|<sentence>", or "<code>:<detail>|<sentence>"
// where the kind carries figures for the program itself (a text too long for the model:
// "tooLong:<the prompt's tokens>/<the model's context>|…"); nothing for any other text.
struct TravellingFailure {
  FailureKind kind;
  std::string_view sentence;
  std::string_view detail;
};
std::optional<TravellingFailure> read_failure_text(std::string_view text);

// How the kinds are worded, registered by the text room: the failure text of a kind in the App's
// interface language, and the kind a library's own message tells (curl's, SQLite's,
// FFmpeg's, the JSON library's, the system's), nothing for any other text.
struct FailureWording {
  std::function<std::string(FailureKind)> text;
  std::function<std::optional<FailureKind>(std::string_view)> library_kind;
};

class App;
// The text a page is given for a command's failure: a library's message becomes its kind's failure
// text (the message goes to the log with the command's name); any other text is kept.
std::string shown_failure(App& app, std::string_view command, std::string text);

}  // namespace tovrinax
