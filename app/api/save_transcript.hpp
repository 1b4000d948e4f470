// Saving a finished recording's transcript as a meeting: one `meetings` row and one `transcripts`
// row per segment (plus an edit row for a segment corrected during the recording), in one
// transaction. A recording folder that already has a live meeting with at least as many segments
// gets that meeting back instead, so a repeated save never makes a second meeting.
#pragma once

#include "database/pool.hpp"
#include "database/speaker_repository.hpp"
#include "records/transcript_segment.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Throws DatabaseError; on failure nothing of the save stays behind. A new meeting is handed to
// the calendar link task.
SavedMeeting save_transcript_as_meeting(const std::shared_ptr<database::ConnectionPool>& pool, const TranscriptSave& save);

}  // namespace tovrinax::api
