// What the database side reads from a meeting folder's "metadata.json": when the recording
// started and how long it runs. Both never fail: a missing, unreadable or malformed file gives none.
#pragma once

#include "database/sqlite/time_stamp.hpp"

#include <filesystem>
#include <optional>

namespace tovrinax::database {

// "created_at" as RFC 3339 with its offset (a space may stand for the "T"), in UTC; none when it
// lies in the future.
std::optional<UtcTime> read_meeting_metadata_time(const std::filesystem::path& folder);

// The larger of "duration_seconds" and the latest end ("offset_seconds" + "duration_seconds")
// among the entries of "parts"; only finite values above 0 count.
std::optional<double> read_meeting_metadata_duration(const std::filesystem::path& folder);

}  // namespace tovrinax::database
