// A meeting's length: one figure for every place that shows it (the library lists, the meeting
// page, the exports, tovrinax-mcp). A meeting with recorded audio is as long as that audio, as its
// folder's "metadata.json" records it (the player plays exactly that); one without is as long as
// its transcript, up to the end of its last line.
#pragma once

#include "records/json.hpp"

#include <filesystem>
#include <optional>

namespace tovrinax {

// "metadata.json" of a meeting folder as JSON; none when the file is missing, unreadable or no
// JSON. Never throws.
std::optional<Json> read_meeting_metadata_json(const std::filesystem::path& folder);

// The recorded audio's length from "metadata.json" of a meeting folder: the larger of the
// top-level "duration_seconds" and the latest end ("offset_seconds" + "duration_seconds") among
// the entries of "parts"; only finite values above 0 count. None when the file is missing,
// unreadable or malformed; never throws.
std::optional<double> recorded_audio_seconds(const std::filesystem::path& folder);

// The figure itself: the recorded audio's length when there is one, else the last line's end
// (when above 0).
std::optional<double> meeting_length_seconds(std::optional<double> recorded_audio, std::optional<double> last_line_end);

// The same, reading the folder (none: no recording folder).
std::optional<double> meeting_length_seconds(const std::optional<std::filesystem::path>& folder,
                                             std::optional<double> last_line_end);

}  // namespace tovrinax
