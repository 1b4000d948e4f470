#include "database/library_index.hpp"

namespace tovrinax::database {

namespace {

// One row per meeting whose segments were inserted, deleted or re-timed, with a sequence number
// that only grows (AUTOINCREMENT: a number is never handed out twice), so a reader remembers the
// last number it saw and reads what changed since. A meeting's older row is replaced, so the log
// holds at most one row per meeting ever touched.
constexpr std::string_view duration_changes_sql = R"(
CREATE TABLE IF NOT EXISTS duration_changes (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_duration_changes_meeting ON duration_changes(meeting_id);

CREATE TRIGGER IF NOT EXISTS duration_changes_transcript_ins AFTER INSERT ON transcripts
BEGIN
    DELETE FROM duration_changes WHERE meeting_id = NEW.meeting_id;
    INSERT INTO duration_changes (meeting_id) VALUES (NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS duration_changes_transcript_upd
AFTER UPDATE OF audio_start_time, audio_end_time, duration, meeting_id ON transcripts
BEGIN
    DELETE FROM duration_changes WHERE meeting_id IN (OLD.meeting_id, NEW.meeting_id);
    INSERT INTO duration_changes (meeting_id) VALUES (OLD.meeting_id);
    INSERT INTO duration_changes (meeting_id) SELECT NEW.meeting_id WHERE NEW.meeting_id IS NOT OLD.meeting_id;
END;

CREATE TRIGGER IF NOT EXISTS duration_changes_transcript_del AFTER DELETE ON transcripts
BEGIN
    DELETE FROM duration_changes WHERE meeting_id = OLD.meeting_id;
    INSERT INTO duration_changes (meeting_id) VALUES (OLD.meeting_id);
END;
)";

}  // namespace

void prepare_library_indexes(Connection& connection) {
  Transaction transaction(connection, Transaction::Begin::immediate);
  connection.execute_script(duration_changes_sql);
  transaction.commit();
}

}  // namespace tovrinax::database
