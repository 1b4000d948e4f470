// Continuing a meeting with a further recorded part: whether it can be continued now, preparing
// the continuation the next recording takes, and storing the recorded part afterwards (the part
// row, its lines, the edit rows of lines corrected while recording and the prior summary in one
// transaction). Blocking; database failures throw database::DatabaseError, refusals PartsError.
#pragma once

#include "meeting_parts/parts.hpp"
#include "records/transcript_segment.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::audio {
class FfmpegLocation;
}

namespace tovrinax::meeting_parts {

struct ResumeCheck {
  bool ok = false;
  std::optional<std::string> reason;  // "missing", "trash", "noFolder", "notLocal", "partFiles", "recording"
  double duration_seconds = 0.0;      // where the next part would start
  std::uint32_t parts = 0;
};
constexpr auto record_layout(std::type_identity<ResumeCheck>) {
  return record<ResumeCheck>("ResumeCheck", field<&ResumeCheck::ok>("ok"), field<&ResumeCheck::reason>("reason"),
                             field<&ResumeCheck::duration_seconds>("durationSeconds"),
                             field<&ResumeCheck::parts>("parts"));
}

// `recording`: whether a recording runs now; `recording_lock`: the program's recording lock file.
// A part recorded into the meeting's folder that ended before it was appended ("unsavedPart")
// waits for its recovery: the next part would take its number and its files.
ResumeCheck check_resume(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                         const std::string& meeting_id, bool recording,
                         const std::optional<std::filesystem::path>& recording_lock);

struct PreparedPart {
  std::string meeting_id;
  std::string title;
  audio::ResumeSession session;
  std::filesystem::path folder;
};

// Checks again, recovers a side recording left behind, seeds part 1 and plans the next part; the
// caller hands `session` to the recording pipeline. A meeting that cannot be continued:
// PartsError "resume.unavailable.<reason>".
PreparedPart prepare_resume(audio::FfmpegLocation& ffmpeg_at,
                            database::ConnectionPool& pool, const std::string& meeting_id,
                            const std::optional<std::string>& origin, bool recording,
                            const std::optional<std::filesystem::path>& recording_lock);

struct AppendRequest {
  std::string meeting_id;
  std::vector<TranscriptSegment> segments;  // in meeting time, in the order to store
  std::optional<std::string> folder_path;
  std::uint32_t part_index = 0;
  double offset_seconds = 0.0;
  std::optional<std::string> origin;
  std::optional<std::string> started_at;
};

struct AppendedPart {
  std::optional<std::filesystem::path> folder;  // where "metadata.json" and the combined audio follow
  double duration_seconds = 0.0;
};

// Stores the part; on any failure nothing of it stays. A meeting in the trash is refused
// ("resume.unavailable.trash"), as is one without a row ("找不到要接續的會議").
AppendedPart append_recording_part(audio::FfmpegLocation& ffmpeg_at,
                                   database::ConnectionPool& pool, const AppendRequest& request);

// A part appended while its audio could not be written yet (a full disk held it): once the audio
// reaches the meeting's folder, the part's row takes the file, its length and its per-source
// track. Answers the meeting whose part it was; none when no meeting holds the folder, the part
// is not appended yet (its append measures the file) or its row names its audio already.
std::optional<std::string> take_late_part_audio(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                                const std::filesystem::path& folder, std::uint32_t part_index);

}  // namespace tovrinax::meeting_parts
