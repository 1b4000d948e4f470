// The one road that changes the text of a stored transcript line, whoever asks (the user on the
// meeting page, the glossary): the line's text before its first change is kept in
// transcript_edits with the source of the change, so the change can be shown and undone later.
//
//   auto connection = pool.acquire();
//   database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
//   auto edited = apply_transcript_text_edit(*connection, {.transcript_id = id, .new_text = text,
//                                                          .source = "glossary", .read_text = seen});
//   ... other rows that must agree with the edit ...
//   transaction.commit();
//
// or, for a single edit that stands alone, `edit_transcript_text` (its own transaction, then the
// "transcript-changed" event).
#pragma once

#include "text/messages.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class EventBus;
namespace database {
class Connection;
class ConnectionPool;
}  // namespace database
}  // namespace tovrinax

namespace tovrinax::transcript_editing {

inline constexpr std::size_t max_line_chars = 10000;

struct TextEdit {
  std::string transcript_id;
  std::string new_text;  // trimmed before it is stored
  std::string source;    // "user", "glossary", ...
  // The line's text as the caller read it: the edit is refused when the line holds another text
  // now (someone changed it meanwhile). None: no such check.
  std::optional<std::string> read_text;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of the refusals
};

struct EditedLine {
  std::string meeting_id;
  bool changed = false;  // false when the new text equals the line's text
};

// The line's current text; none when the line no longer exists. Throws on a storage error.
std::optional<std::string> read_transcript_text(database::Connection& connection, std::string_view transcript_id);

// Changes one line inside the caller's transaction (the caller commits, or rolls back on an
// error). Refusals, in the edit's language: an empty text, a line over 10000 characters, a
// line that is gone, the stale-text message below; a storage error's own text.
// The line's transcript_edits entry is made on its first change (with `source`); later changes keep
// its original text, take the new source unless the stored one is "user", and remove the entry when
// the text goes back to its original.
std::expected<EditedLine, std::string> apply_transcript_text_edit(database::Connection& connection, const TextEdit& edit);

// One edit in its own transaction; a change sends "transcript-changed" for the line's meeting.
std::expected<EditedLine, std::string> edit_transcript_text(database::ConnectionPool& pool, EventBus& events,
                                                            const TextEdit& edit);

// "transcript-changed" {"meetingId"}: pages that show the meeting reload its transcript. A failure
// to emit is ignored.
void emit_transcript_changed(EventBus& events, std::string_view meeting_id);

inline std::string stale_text_message(InterfaceLanguage language) { return lookup_message(language, "line.stale"); }

}  // namespace tovrinax::transcript_editing
