// Saving a finished recording's transcript as a meeting: one `meetings` row and one `transcripts`
// row per segment (plus an edit row for a segment corrected during the recording), in one
// transaction. A recording folder that already has a live meeting holding these very segments
// gets that meeting back instead, so a repeated save never makes a second meeting, and a different
// transcript saved for the same folder is never dropped.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/speaker_repository.hpp"
#include "records/transcript_segment.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::api {

struct TranscriptSave {
  std::string title;
  std::vector<TranscriptSegment> segments;
  std::optional<std::string> folder_path;
  database::MeetingSpeakerSettings speaker_settings;
};

struct SavedMeeting {
  std::string meeting_id;
  bool created = false;  // false: an existing meeting of the folder was answered
};

// Refuses (with RecordError, the reader's kind of error) a segment whose values no recording has:
// times that are not within a week of its start, an end before the start, a time label that is
// no time.
void check_segment_values(const TranscriptSegment& segment);

// Throws DatabaseError; on failure nothing of the save stays behind. A new meeting is handed to
// the calendar link task, which runs on the App's runtime.
SavedMeeting save_transcript_as_meeting(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                                        const TranscriptSave& save);

}  // namespace tovrinax::api
