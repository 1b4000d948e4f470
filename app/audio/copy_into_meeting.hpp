// Copying the recordings of one meeting into another when meetings are merged: the part files
// become further parts of the target meeting under its next part numbers, the transcripts and the
// live translations are moved behind the target's end in time and above its sequence numbers.
// Either everything is copied or the target folder is left as it was: no existing file of the
// target is overwritten, merged files are written through a temporary file and a rename, and a
// failure deletes what this call created and puts back the target's translation file.
#pragma once

#include "audio/meeting_files.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::audio {

// One part as it now exists in the target meeting.
struct CopiedPart {
  std::string started_at;
  std::optional<std::string> audio_file;
  std::optional<std::string> sources_file;
  std::uint32_t part_index = 0;
  double offset_seconds = 0.0;
  double duration_seconds = 0.0;

  friend bool operator==(const CopiedPart&, const CopiedPart&) = default;
};

struct CopyIntoMeetingResult {
  std::vector<CopiedPart> parts;
  std::vector<std::string> files_created;  // names in the target folder, in creation order
  std::optional<std::string> translations_backup;
};

// Where the copied recording lands in the target meeting: row i becomes part
// `first_part_index` + i; `offset` is added to part offsets and every time, `sequence_offset` to
// every sequence number.
struct CopyShift {
  std::uint32_t first_part_index = 1;
  double offset = 0;
  std::uint64_t sequence_offset = 0;
};
// Without a source folder no file is touched. A failure is worded in `language`.
std::expected<CopyIntoMeetingResult, std::string> copy_recording_into_meeting(
    InterfaceLanguage language, const std::filesystem::path& target_folder, const std::optional<std::filesystem::path>& source_folder,
    const std::vector<RecordingPartRow>& parts, const CopyShift& shift);

// Moves the segments of a parsed transcript file in place (times by `offset`, sequence numbers and
// ids by `sequence_offset`); anything else is left alone.
void shift_transcript_json(Json& value, double offset, std::uint64_t sequence_offset);
// One line of "translations.jsonl" moved the same way, compact; none when the line is not JSON.
std::optional<std::string> shift_translation_line(std::string_view line, double offset, std::uint64_t sequence_offset);

}  // namespace tovrinax::audio
