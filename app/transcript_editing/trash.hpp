// The transcript trash: deleting a line moves its whole row (as a JSON object of its columns) into
// transcript_trash and out of transcripts, so every reader of transcripts sees it gone. Entries are
// listed, restored onto the columns the table has by then, or deleted for good. A line's
// transcript_edits row stays while it is in the trash, so a restored line keeps its edited mark.
//
// Every routine throws database::DatabaseError (and TrashError) on failure; a failed call is
// rolled back whole and sends no event.
#pragma once

#include "core/events.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/record.hpp"

#include "text/ui_language.hpp"

#include <cstdint>
#include <stdexcept>

namespace tovrinax::transcript_editing {

class TrashError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TrashItem {
  std::int64_t id = 0;
  std::string transcript_id;
  std::string meeting_id;
  std::optional<std::string> meeting_title;  // none when the meeting row is gone
  std::string text;
  std::optional<double> audio_start_time;
  std::string deleted_at;
};
constexpr auto record_layout(std::type_identity<TrashItem>) {
  using T = TrashItem;
  return record<T>("TranscriptTrashItem", field<&T::id>("id"), field<&T::transcript_id>("transcriptId"),
                   field<&T::meeting_id>("meetingId"), field<&T::meeting_title>("meetingTitle"), field<&T::text>("text"),
                   field<&T::audio_start_time>("audioStartTime"), field<&T::deleted_at>("deletedAt"));
}

// The column names of transcripts in declaration order.
std::vector<std::string> transcript_table_columns(database::Connection& connection);

// A name as an SQL identifier: in double quotes, inner double quotes doubled.
std::string quoted_identifier(std::string_view name);

// Moves the lines with these ids into the trash in one transaction; ids that are not in
// transcripts are skipped. "transcript-changed" goes out once per meeting that lost a line.
// Answers the number of ids given.
std::int64_t trash_lines(database::ConnectionPool& pool, EventBus& events, const std::vector<std::string>& ids);

// Newest first (entries of one call: highest entry id first); every meeting's when none is given.
std::vector<TrashItem> list_trash(database::ConnectionPool& pool, const std::optional<std::string>& meeting_id);

// Deletes these entries for good, with the edit rows of lines that are not back in transcripts.
// Answers the number of entries deleted.
std::int64_t delete_trashed_segments(database::ConnectionPool& pool, const std::vector<std::int64_t>& entry_ids);

// The time before which an entry counts as older than `days` (negative: 0), with milliseconds:
// an entry trashed within the cutoff's own second stays. TrashError, worded in `language`, when it
// cannot be written.
std::string trash_cutoff_text(InterfaceLanguage language, std::int64_t days, database::UtcTime now);

// Deletes the entries older than `days` (of one meeting, or of all); answers how many went.
std::int64_t purge_old_trash(InterfaceLanguage language, database::ConnectionPool& pool,
                             const std::optional<std::string>& meeting_id, std::int64_t days);

// Puts entries back into transcripts: the entry ids, then the newest entry of each transcript id.
// Only the columns both the table and the row copy have are written; a line whose id is taken
// meanwhile comes back under a fresh id; the line goes into the meeting the entry names now.
// Answers the number of entries asked for (also those no longer in the trash). A damaged row copy
// is a TrashError worded in `language`.
std::int64_t restore_trashed(InterfaceLanguage language, database::ConnectionPool& pool, EventBus& events,
                             const std::vector<std::int64_t>& entry_ids, const std::vector<std::string>& transcript_ids);

}  // namespace tovrinax::transcript_editing
