// The recording parts of a meeting: the rows of `recording_parts` (a meeting without rows has one
// implicit part 1 at offset 0), the seeding of part 1 when a meeting first gets further parts,
// where the next part starts, the parts list of the folder's "metadata.json", the combined audio
// rebuilt from the rows, and the summary a meeting had before it grew. Database work throws
// database::DatabaseError; every function here blocks.
#pragma once

#include "audio/meeting_files.hpp"
#include "audio/recording_parts.hpp"
#include "database/sqlite/pool.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrinax::audio {
class FfmpegLocation;
}

namespace tovrinax::meeting_parts {

using audio::RecordingPartRow;

// A refusal whose text the pages receive unchanged, or a catalogue message (`parts_refusal`) that
// is worded where the refusal reaches the page, in that App's interface language.
struct PartsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
PartsError parts_refusal(std::string_view key);
// What the page receives of a refusal.
std::string parts_error_text(InterfaceLanguage language, const PartsError& error);

// The columns of a `meetings` row that parts need.
struct MeetingFolderInfo {
  std::string title;
  std::string created_at;
  std::optional<std::string> folder_path;
  std::optional<std::string> deleted_at;
};

std::vector<RecordingPartRow> load_recording_parts(database::Connection& connection, const std::string& meeting_id);
std::optional<MeetingFolderInfo> load_meeting_folder_info(database::Connection& connection,
                                                          const std::string& meeting_id);

// The length of a meeting recorded before it had part rows: its folder's own audio measured with
// FFmpeg, else the end of the last timed line (a transcript can end long before the audio does).
double first_part_length(audio::FfmpegLocation& ffmpeg_at,
                         database::Connection& connection, const std::string& meeting_id,
                         const std::optional<std::filesystem::path>& folder);

// The rows of the meeting, after writing the row of part 1 when it had none, as long as
// `first_part_length`. A missing meeting: the refusal "找不到這場會議".
std::vector<RecordingPartRow> ensure_first_recording_part(audio::FfmpegLocation& ffmpeg_at,
                                                          database::ConnectionPool& pool, const std::string& meeting_id,
                                                          const std::optional<std::filesystem::path>& folder);

// The next part right behind the last row (part 2 at 0 without rows); sequence numbers continue
// behind the largest one used.
audio::ResumeSession plan_next_part(const std::vector<RecordingPartRow>& rows, std::optional<std::uint64_t> max_sequence_id,
                                    const std::string& meeting_id, const std::string& origin);

// The largest "sequence_id" of the segments of the folder's transcript files; unreadable files
// are skipped.
std::optional<std::uint64_t> max_transcript_sequence_id(const std::filesystem::path& folder);

// Rewrites "parts", "meeting_id" and "duration_seconds" of the folder's "metadata.json" from the
// rows, keeping every other member. A file that is missing, unreadable or not an object is left
// alone; a failed write is logged.
void update_metadata_parts(database::ConnectionPool& pool, const std::string& meeting_id,
                           const std::filesystem::path& folder);

// Brings "audio_full.mp4", "sources_full.m4a" and ".full.json" in line with the rows. Rebuilds of
// one folder run one after the other.
std::expected<void, std::string> rebuild_combined_part_audio(audio::FfmpegLocation& ffmpeg_at,
                                                             database::ConnectionPool& pool,
                                                             const std::string& meeting_id,
                                                             const std::filesystem::path& folder);

// Whose summary is kept for which meeting, why ("merge", "resume"), and the meeting it came
// from as the row names it.
struct PriorSummaryKeep {
  std::string read_meeting;
  std::string target_meeting;
  std::string reason;
  std::optional<std::string> source_meeting_id;
  std::optional<std::string> source_title;
};
// Keeps the current summary of `read_meeting` as a prior summary of `target_meeting`, once per
// text; an empty or "null" summary keeps nothing. Runs on the caller's transaction. Answers
// whether a row was written.
bool keep_prior_summary(database::Connection& connection, const PriorSummaryKeep& keep);

// UTC now as whole seconds with "Z" (the form of edit times).
std::string now_rfc3339_utc();

}  // namespace tovrinax::meeting_parts
