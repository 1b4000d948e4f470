// The settings of the cleanup of worthless recordings and of the meeting trash, and the check that
// tells whether a meeting is too short or nearly silent to keep: its recorded length (from its
// folder's "metadata.json", else measured from its audio files), its transcribed speech and
// characters, and whether the user has worked on it (project, notes, named speakers, transcript
// edits, kept short) or it is still open.
#pragma once

#include "records/cleanup_check_outcome.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
namespace database {
class ConnectionPool;
}

inline constexpr std::string_view cleanup_settings_file_name = "cleanup_settings.json";

struct CleanupSettings {
  std::uint32_t min_minutes = 2;
  std::uint32_t trash_days = 30;
  bool enabled = true;
};

constexpr auto record_layout(std::type_identity<CleanupSettings>) {
  using S = CleanupSettings;
  return record<S>("CleanupSettings", field<&S::enabled>("enabled").defaulted(),
                   field<&S::min_minutes>("minMinutes").defaulted(), field<&S::trash_days>("trashDays").defaulted());
}

// `minMinutes` held to 1..60, `trashDays` to 1..3650.
CleanupSettings normalized(CleanupSettings settings);

// The settings in `folder`, normalised; the defaults without a folder or a readable file (a file
// that breaks any rule gives all three defaults).
CleanupSettings load_cleanup_settings(const std::optional<std::filesystem::path>& folder);
// The same from the program's configuration folder.
CleanupSettings load_app_cleanup_settings(const App& app);
// Writes the normalised settings into the configuration folder (created when missing), replacing
// the file; the platform's error text on failure.
std::expected<void, std::string> save_app_cleanup_settings(const App& app, const CleanupSettings& settings);

// Measures one audio file (an FFmpeg run): its length in seconds, or none when it cannot be read.
// Start-up places it in the App's state (the measuring lives with the recordings, above this
// room); without it a folder with no recorded length in its "metadata.json" has no length, and its
// meeting is not judged.
struct AudioLengthProbe {
  std::function<std::optional<double>(const std::filesystem::path& file)> measure;
};

// The length of a meeting folder's audio: the recorded length its "metadata.json" gives, else the
// sum of what `probe` measures of its own audio files ("audio…", "audio_part{n}…"; plain files,
// no links); none when neither gives more than 0 seconds.
std::optional<double> meeting_folder_audio_length(const std::filesystem::path& folder, const AudioLengthProbe& probe);

// The talk of a meeting's transcript lines, added up line by line as the check does it.
struct TranscriptTalk {
  double last_end = 0;             // the latest end (or start) of a line
  double speech_seconds = 0;       // of lines with a start and a later end
  std::uint64_t chars = 0;         // characters of the text that are not white space
  void add(std::string_view text, std::optional<double> start, std::optional<double> end);
};

// No verdict, or "short" / "silent"; a database failure throws "meeting.storageFailed" in the
// interface language, with the database's message. A folder without a recorded length is
// measured with the App's probe.
std::optional<CleanupCheckOutcome> check_meeting_cleanup(App& app, database::ConnectionPool& pool,
                                                         std::string_view meeting_id, const CleanupSettings& settings);

}  // namespace tovrinax
