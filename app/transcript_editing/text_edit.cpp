/*
 * Changes the text of one stored transcript line while keeping what is needed to undo it. A
 * proposed text is trimmed, checked for length, compared with the row in transcripts and only then
 * written, with the earlier text kept in transcript_edits. apply_transcript_text_edit works inside
 * a transaction the caller owns, so other rows can be committed with it; edit_transcript_text
 * wraps it in a transaction of its own and sends the event once that has committed. Failures of
 * either come back as the error text of the result instead of as exceptions.
 */
#include "text/numbers.hpp"
#include "transcript_editing/text_edit.hpp"

#include "core/events.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>


namespace tovrinax::transcript_editing {
namespace {

std::expected<EditedLine, std::string> refused(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::optional<std::string> read_transcript_text(database::Connection& connection, std::string_view transcript_id) {
  auto row = connection.query("SELECT transcript FROM transcripts WHERE id = ?", std::string(transcript_id));
  if (!row.step()) return std::nullopt;
  return row.get<std::string>(0);
}

// Each refusal with a message of its own is decided before the first write. Only the catch at the
// end can return an error after a row was changed, for example when the transcript_edits insert
// worked and the update of transcripts failed, so a caller must not commit on an error.
std::expected<EditedLine, std::string> apply_transcript_text_edit(database::Connection& connection, const TextEdit& edit) {
  std::string text(trim_whitespace(edit.new_text));
  if (text.empty()) return refused(lookup_message(edit.language, "line.empty"));
  // Counts characters, not bytes, and after trimming: 10000 three-byte characters pass although
  // they take 30000 bytes.
  if (utf8_char_count(text) > max_line_chars) return refused(lookup_message(edit.language, "line.tooLong", {{"n", written_number(edit.language, max_line_chars)}}));
  try {
    auto line = connection.query("SELECT meeting_id, transcript FROM transcripts WHERE id = ?", edit.transcript_id);
    if (!line.step()) return refused(lookup_message(edit.language, "line.notFound"));
    EditedLine edited{line.get<std::string>(0), false};
    auto current = line.get<std::string>(1);
    // Compared exactly, without trimming, and before the no-change test: a stale page is refused
    // even when its new text happens to equal the current one.
    if (edit.read_text && *edit.read_text != current) return refused(stale_text_message(edit.language));
    if (text == current) return edited;

    auto now = database::now_time_stamp_seconds_z();
    auto entry = connection.query("SELECT original_text, source FROM transcript_edits WHERE transcript_id = ?",
                                  edit.transcript_id);
    if (!entry.step()) {
      // Stores the text as it stood in the row, since the update below overwrites the only other
      // copy.
      connection.execute(
          "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, source, edited_at) VALUES (?, ?, ?, ?, ?)",
          edit.transcript_id, edited.meeting_id, current, edit.source, now);
    } else if (entry.get<std::string>(0) == text) {
      connection.execute("DELETE FROM transcript_edits WHERE transcript_id = ?", edit.transcript_id);
    } else {
      // A line the user changed stays marked as the user's, whatever changes it later.
      auto source = entry.get<std::string>(1) == "user" ? std::string("user") : edit.source;
      // original_text is left out on purpose: after A, B, C the entry still holds A, so a revert
      // goes back to the first text and not to the previous one.
      connection.execute("UPDATE transcript_edits SET edited_at = ?, source = ? WHERE transcript_id = ?", now, source,
                         edit.transcript_id);
    }
    connection.execute("UPDATE transcripts SET transcript = ? WHERE id = ?", text, edit.transcript_id);
    edited.changed = true;
    return edited;
  } catch (const std::exception& error) {
    return refused(error.what());
  }
}

std::expected<EditedLine, std::string> edit_transcript_text(database::ConnectionPool& pool, EventBus& events,
                                                            const TextEdit& edit) {
  // Declared outside the try block so that the transaction and the connection are gone before the
  // event is sent.
  std::expected<EditedLine, std::string> edited;
  try {
    auto connection = pool.acquire();
    // Begins as a writer, so no other writer can change the line between the comparison with
    // read_text and the update.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    edited = apply_transcript_text_edit(*connection, edit);
    if (!edited) return edited;
    transaction.commit();
  } catch (const std::exception& error) {
    return refused(error.what());
  }
  // Sent only after the commit, so a page that reloads on the event finds the new text.
  if (edited->changed) emit_transcript_changed(events, edited->meeting_id);
  return edited;
}

void emit_transcript_changed(EventBus& events, std::string_view meeting_id) {
  events.emit<"transcript-changed">(MeetingRef{std::string(meeting_id)});
}

}  // namespace tovrinax::transcript_editing
