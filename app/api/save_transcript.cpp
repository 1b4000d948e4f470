#include "api/save_transcript.hpp"

#include "api/command_support.hpp"
#include "calendar/calendar_link.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/meeting_metadata.hpp"
#include "database/time_stamp.hpp"
#include "records/text_basics.hpp"

#include <mutex>

namespace tovrinax::api {
namespace {

// Saves of one folder must not both pass the reuse check before either has committed: the check
// and the insert run under this lock, so a save issued twice at once gives one meeting.
std::mutex folder_saves;

std::optional<std::string> reusable_meeting(database::Connection& connection, const std::string& folder,
                                            std::size_t segment_count) {
  auto row = connection.query(
      "SELECT m.id, COUNT(t.id) FROM meetings m LEFT JOIN transcripts t ON t.meeting_id = m.id\n"
      "                 WHERE m.folder_path = ? AND m.deleted_at IS NULL GROUP BY m.id ORDER BY COUNT(t.id) DESC LIMIT 1",
      folder);
  if (!row.step()) return std::nullopt;
  if (row.get<std::int64_t>(1) < static_cast<std::int64_t>(segment_count)) return std::nullopt;
  return row.get<std::string>(0);
}

bool is_correction(const TranscriptSegment& segment) {
  return segment.original_text && !trim_whitespace(*segment.original_text).empty() &&
         *segment.original_text != segment.text;
}

}  // namespace

SavedMeeting save_transcript_as_meeting(const std::shared_ptr<database::ConnectionPool>& pool, const TranscriptSave& save) {
  bool has_folder = save.folder_path && !save.folder_path->empty();
  std::unique_lock lock(folder_saves, std::defer_lock);
  if (has_folder) lock.lock();

  auto connection = pool->acquire();
  if (has_folder) {
    if (auto existing = reusable_meeting(*connection, *save.folder_path, save.segments.size()))
      return SavedMeeting{*existing, false};
  }

  std::string meeting_id = "meeting-" + new_uuid_v4();
  database::Transaction transaction(*connection);
  auto now = database::utc_now();
  auto created_at = now;
  // An empty path names no folder (it would read "metadata.json" of the working directory).
  if (has_folder) {
    if (auto recorded = database::read_meeting_metadata_time(*save.folder_path)) created_at = *recorded;
  }
  try {
    connection->execute(
        "INSERT INTO meetings (id, title, created_at, updated_at, folder_path, meeting_mode, expected_speakers_min, "
        "expected_speakers_max) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        meeting_id, save.title, database::format_time_stamp(created_at), database::format_time_stamp(now),
        save.folder_path, save.speaker_settings.meeting_mode, save.speaker_settings.expected_speakers_min,
        save.speaker_settings.expected_speakers_max);
  } catch (const database::DatabaseError&) {
    LOG_ERROR(log_target, "Failed to create meeting with id: {}", meeting_id);
    throw;
  }
  LOG_INFO(log_target, "Successfully created meeting with id: {}", meeting_id);

  try {
    for (const auto& segment : save.segments) {
      std::string transcript_id = "transcript-" + new_uuid_v4();
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, speaker)\n"
          "                 VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
          transcript_id, meeting_id, segment.text, segment.timestamp, segment.audio_start_time, segment.audio_end_time,
          segment.duration, segment.speaker_key);
      if (is_correction(segment)) {
        connection->execute(
            "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, source, edited_at) VALUES (?, ?, ?, "
            "'user', ?)",
            transcript_id, meeting_id, *segment.original_text, database::format_time_stamp(database::utc_now()));
      }
    }
  } catch (const database::DatabaseError&) {
    LOG_ERROR(log_target, "Failed to save transcript segment for meeting {}", meeting_id);
    throw;
  }
  LOG_INFO(log_target, "Successfully saved {} transcript segments for meeting {}", save.segments.size(), meeting_id);
  transaction.commit();
  if (lock.owns_lock()) lock.unlock();

  spawn_calendar_link_for_meeting(pool, meeting_id);
  return SavedMeeting{meeting_id, true};
}

}  // namespace tovrinax::api
