/*
 * Turns a recorded transcript into database rows, or finds the live meeting that already holds it.
 * With a folder path, a save takes the App-wide lock, looks for a reusable meeting, writes and
 * commits, and only then lets the next save check; without one it skips the lock and the search.
 * The calendar link task starts last, once the rows are committed. Checking segment values is a
 * separate step that the save does not run itself, so a caller wanting bad values refused must do
 * it first.
 */
#include "api/save_transcript.hpp"

#include "api/command_support.hpp"
#include "calendar/calendar_link.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/meeting_metadata.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/text_basics.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace tovrinax::api {
namespace {

// Saves of one folder must not both pass the reuse check before either has committed: the check
// and the insert run under the App's lock, so a save issued twice at once gives one meeting.
struct FolderSaves {
  // One lock serves the whole App, so saves of different folders also wait for each other.
  std::mutex lock;
};

// The folder's live meeting whose transcript holds every one of these segments (same text and
// time label, each row standing for one segment at most), the fullest first.
std::optional<std::string> reusable_meeting(database::Connection& connection, const std::string& folder,
                                            const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> candidates;
  // The LEFT JOIN keeps meetings without transcript rows, with a count of 0. The count filter
  // drops meetings with too few rows before their texts are read. For a save without segments
  // every live meeting of the folder qualifies, and the fullest is returned.
  auto rows = connection.query(
      "SELECT m.id FROM meetings m LEFT JOIN transcripts t ON t.meeting_id = m.id WHERE m.folder_path = ? AND "
      "m.deleted_at IS NULL GROUP BY m.id HAVING COUNT(t.id) >= ? ORDER BY COUNT(t.id) DESC",
      folder, static_cast<std::int64_t>(segments.size()));
  while (rows.step()) candidates.push_back(rows.get<std::string>(0));
  for (const auto& meeting_id : candidates) {
    // A multiset, because the same words can occur twice under one label: two segments ("yes",
    // "00:05") need two such rows, and with only one row the second lookup fails.
    std::multiset<std::pair<std::string, std::string>> held;
    auto lines = connection.query("SELECT transcript, timestamp FROM transcripts WHERE meeting_id = ?", meeting_id);
    while (lines.step()) held.emplace(lines.get<std::string>(0), lines.get<std::string>(1));
    bool holds_all = std::all_of(segments.begin(), segments.end(), [&](const TranscriptSegment& segment) {
      auto found = held.find({segment.text, segment.timestamp});
      if (found == held.end()) return false;
      // Erasing by iterator removes a single copy; erasing by value would remove all equal rows at
      // once.
      held.erase(found);
      return true;
    });
    if (holds_all) return meeting_id;
  }
  return std::nullopt;
}

// "01:05", "1:02:03.5", "[00:05]", or a date and time as the database reads them.
bool is_time_label(std::string_view text) {
  // An empty label is accepted, and dates are tried before the clock form is taken apart.
  if (text.empty() || database::parse_time_stamp(text)) return true;
  if (text.starts_with('[') && text.ends_with(']')) text = text.substr(1, text.size() - 2);
  // Both helpers consume what they match from the front of the text, so the order of the calls is
  // the grammar. A run longer than the maximum leaves its rest for the next step.
  auto digits = [&](std::size_t minimum, std::size_t maximum) {
    std::size_t count = 0;
    while (count < text.size() && count < maximum && text[count] >= '0' && text[count] <= '9') ++count;
    text.remove_prefix(count);
    return count >= minimum;
  };
  auto separator = [&](std::string_view choices) {
    if (text.empty() || choices.find(text.front()) == std::string_view::npos) return false;
    text.remove_prefix(1);
    return true;
  };
  // "01:05" is taken as 01, ":" and 05, leaving nothing, and passes. "1:5" fails for lack of a
  // second digit, and "01:055" fails at the end because a 5 is left over.
  if (!digits(1, 9) || !separator(":") || !digits(2, 2)) return false;
  if (separator(":") && !digits(2, 2)) return false;
  if (separator(".,") && !digits(1, 9)) return false;
  return text.empty();
}

// Comes to 604800 seconds.
constexpr double max_segment_seconds = 7 * 24 * 3600.0;

// A blank original, or one equal to the final text, is no correction and gets no edit row.
bool is_correction(const TranscriptSegment& segment) {
  return segment.original_text && !trim_whitespace(*segment.original_text).empty() &&
         *segment.original_text != segment.text;
}

}  // namespace

void check_segment_values(const TranscriptSegment& segment) {
  auto check_seconds = [](const std::optional<double>& value, std::string_view key) {
    // Written as a negated range so that NaN is refused too, since every comparison with it is
    // false. An absent value passes.
    if (value && !(*value >= 0.0 && *value <= max_segment_seconds))
      fail_invalid_value(Json(*value), fmt::format("{} in seconds from 0 to {}", key, max_segment_seconds));
  };
  check_seconds(segment.audio_start_time, "audio_start_time");
  check_seconds(segment.audio_end_time, "audio_end_time");
  check_seconds(segment.duration, "duration");
  if (segment.audio_start_time && segment.audio_end_time && *segment.audio_end_time < *segment.audio_start_time)
    fail_invalid_value(Json(*segment.audio_end_time),
                       fmt::format("audio_end_time not before audio_start_time {}", *segment.audio_start_time));
  if (!is_time_label(segment.timestamp))
    fail_invalid_value(Json(segment.timestamp), "timestamp as a time such as 01:05, or a date and time");
}

SavedMeeting save_transcript_as_meeting(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                                        const TranscriptSave& save) {
  bool has_folder = save.folder_path && !save.folder_path->empty();
  // Built unlocked, so a save without a folder never waits. The connection is acquired after the
  // lock, so a waiting save holds none from the pool.
  std::unique_lock lock(app.state().get_or_make<FolderSaves>()->lock, std::defer_lock);
  if (has_folder) lock.lock();

  auto connection = pool->acquire();
  if (has_folder) {
    if (auto existing = reusable_meeting(*connection, *save.folder_path, save.segments))
      return SavedMeeting{*existing, false};
  }

  std::string meeting_id = "meeting-" + new_uuid_v4();
  // An immediate transaction takes SQLite's write lock at its start instead of at the first
  // INSERT.
  database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
  auto now = database::utc_now();
  auto created_at = now;
  // An empty path names no folder (it would read "metadata.json" of the working directory).
  if (has_folder) {
    // Only created_at moves to the recorded time; updated_at keeps the time of the save.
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
      // The transcripts row holds the corrected text, and the edit row keeps what stood there
      // before.
      if (is_correction(segment)) {
        connection->execute(
            "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, source, edited_at) VALUES (?, ?, ?, "
            "'user', ?)",
            transcript_id, meeting_id, *segment.original_text, database::now_time_stamp());
      }
    }
  } catch (const database::DatabaseError&) {
    LOG_ERROR(log_target, "Failed to save transcript segment for meeting {}", meeting_id);
    throw;
  }
  LOG_INFO(log_target, "Successfully saved {} transcript segments for meeting {}", save.segments.size(), meeting_id);
  // The commit must precede the unlock, or a waiting save could run its reuse check before these
  // rows are visible and insert a second meeting.
  transaction.commit();
  // Unlocking a unique_lock that owns nothing throws, hence the test for saves without a folder.
  if (lock.owns_lock()) lock.unlock();

  // Reached only for a new meeting: a reused one returned earlier, so its link task is not started
  // again.
  spawn_calendar_link_for_meeting(app, pool, meeting_id, NewMeetingOrigin::recorded);
  return SavedMeeting{meeting_id, true};
}

}  // namespace tovrinax::api
