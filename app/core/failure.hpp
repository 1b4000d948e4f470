// The kinds of failure a user is told about, and the form in which a failure travels to a page.
//
// A failure that reaches a user is named by its kind; the kind's sentence (in the interface
// language, with the next step the user can take) is the only text shown, and what the library
// beneath said goes to the log. A failure travels as the text "<code>|<sentence>" (a command's
// error, an event's "error", a stored status), which the command answer splits into its "error"
// and "kind" members and the pages read back with the same codes. The kinds, their codes and the
// reading of that text are in `records/failure_kind.hpp`; the sentences themselves live in the
// interface dictionaries (`text/failure.hpp` looks them up).
#pragma once

#include "records/failure_kind.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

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
