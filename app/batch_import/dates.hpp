// The recording date of an imported file: from its name when recorders and phones put the moment
// there (會議_20240315_1430.m4a, 2024.03.15 14h30m15.mp3), else from its modified time.
#pragma once

#include "database/sqlite/time_stamp.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::batch_import {

using database::UtcTime;

struct NameDate {
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> time{std::chrono::hours(12)};
  bool has_time = false;
};

// The first date in the name that is a real calendar date; an impossible time of day gives the
// date at 12:00 without a time.
std::optional<NameDate> date_from_file_name(std::string_view name);

struct ChosenDate {
  UtcTime instant;
  std::string source;  // "filename" or "modified"
};

// A name date with a time wins (read as local time); a name date without one gives way to a
// modified time on the same local day, and otherwise stands at 12:00 local time; the modified time
// when the name has no usable date.
std::optional<ChosenDate> file_date_from_name_or_mtime(std::string_view name, std::optional<UtcTime> modified);

// The file's last modification, none when its metadata cannot be read.
std::optional<UtcTime> file_modified_time(const std::filesystem::path& path);

// When the recording began: a modified time is when the file was last written, the end of the
// recording, so it began its length earlier; a date from the name is its start as given.
ChosenDate recording_start(ChosenDate chosen, double duration_seconds);

// The start (recording_start) of the recording at the path, from its last component's date or the
// file's modified time, for a recording that lasts `duration_seconds`.
std::optional<UtcTime> file_recording_date(const std::filesystem::path& path, double duration_seconds);

}  // namespace tovrinax::batch_import
