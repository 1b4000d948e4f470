#include "cleanup/cleanup_check.hpp"

#include "core/app.hpp"
#include "core/kept_file.hpp"
#include "platform/paths.hpp"

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/meeting_audio_files.hpp"
#include "records/meeting_length.hpp"
#include "records/whole_file.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"


#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

namespace tovrinax {
namespace {

struct MeetingFolderFacts {
  std::optional<double> recorded_length;  // from "metadata.json"
  bool open = false;                      // still recording, or recovered and not yet looked at
  bool not_heard = false;                 // some of it recorded without live transcription, not transcribed since
};

// The sum of the lengths the probe measures of the folder's own audio files; 0 without a probe,
// for a folder that cannot be listed, or when nothing could be measured.
double measured_audio_length(const std::filesystem::path& folder, const AudioLengthProbe& probe) {
  if (!probe.measure) return 0;
  std::error_code error;
  std::filesystem::directory_iterator listing(folder, error);
  if (error) return 0;
  double total = 0;
  for (const auto& file : list_meeting_audio_part_files(std::move(listing))) {
    auto length = probe.measure(file);
    if (length && std::isfinite(*length) && *length > 0) total += *length;
  }
  return total;
}

// The recorded length (records/meeting_length.hpp), and whether the meeting is still open.
MeetingFolderFacts read_meeting_folder(const std::filesystem::path& folder) {
  MeetingFolderFacts facts;
  facts.recorded_length = recorded_audio_seconds(folder);
  auto metadata = read_meeting_metadata_json(folder);
  if (!metadata || !metadata->is_object()) return facts;
  auto recovered = metadata->find("recovered");
  auto status = metadata->find("status");
  auto skipped = metadata->find("live_transcription_skipped");
  facts.not_heard = skipped != metadata->end() && *skipped == true;
  facts.open = (recovered != metadata->end() && *recovered == true) ||
               (status != metadata->end() && status->is_string() && *status == "recording");
  return facts;
}

bool meeting_has_row(database::Connection& connection, std::string_view sql, std::string_view meeting_id) {
  try {
    auto row = connection.query(sql, meeting_id);
    return row.step();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<double> meeting_folder_audio_length(const std::filesystem::path& folder, const AudioLengthProbe& probe) {
  if (auto recorded = read_meeting_folder(folder).recorded_length) return recorded;
  const double measured = measured_audio_length(folder, probe);
  if (measured > 0) return measured;
  return std::nullopt;
}

CleanupSettings normalized(CleanupSettings settings) {
  settings.min_minutes = std::clamp<std::uint32_t>(settings.min_minutes, 1, 60);
  settings.trash_days = std::clamp<std::uint32_t>(settings.trash_days, 1, 3650);
  return settings;
}

CleanupSettings load_cleanup_settings(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return CleanupSettings{};
  auto text = read_file(*folder / std::string(cleanup_settings_file_name));
  if (!text) return CleanupSettings{};
  try {
    return normalized(read_json<CleanupSettings>(*text));
  } catch (const RecordError&) {
    return CleanupSettings{};
  }
}

CleanupSettings load_app_cleanup_settings(const App& app) {
  auto folder = app.data_dir();
  return load_cleanup_settings(folder ? std::optional(*folder) : std::nullopt);
}

std::expected<void, std::string> save_app_cleanup_settings(const App& app, const CleanupSettings& settings) {
  auto folder = TRY(app.data_dir());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return write_file_kept(folder / std::string(cleanup_settings_file_name),
                         write_json_pretty(to_json_value(normalized(settings))));
}

void TranscriptTalk::add(std::string_view text, std::optional<double> start, std::optional<double> end) {
  if (end || start) last_end = std::max(last_end, end ? *end : *start);
  if (start && end && *end > *start) speech_seconds += *end - *start;
  for (char32_t c : meeting_search::decode_utf8(text))
    if (!meeting_search::is_white_space(c)) ++chars;
}

std::optional<CleanupCheckOutcome> check_meeting_cleanup(App& app, database::ConnectionPool& pool,
                                                         std::string_view meeting_id, const CleanupSettings& settings) {
  auto connection = pool.acquire();
  std::optional<std::string> folder_path;
  bool keep_short = false;
  TranscriptTalk talk;
  try {
    auto meeting = connection->query("SELECT deleted_at, keep_short, folder_path FROM meetings WHERE id = ?", meeting_id);
    if (!meeting.step() || meeting.get<std::optional<std::string>>(0)) return std::nullopt;
    keep_short = meeting.get<std::optional<std::int64_t>>(1).value_or(0) != 0;
    folder_path = meeting.get<std::optional<std::string>>(2);
    auto rows = connection->query(
        "SELECT transcript, audio_start_time, audio_end_time FROM transcripts WHERE meeting_id = ?", meeting_id);
    while (rows.step())
      talk.add(rows.get<std::optional<std::string>>(0).value_or(""), rows.get<std::optional<double>>(1),
               rows.get<std::optional<double>>(2));
  } catch (const std::exception& error) {
    throw std::runtime_error(lookup_message(interface_language(app), "meeting.storageFailed", {{"cause", error.what()}}));
  }

  bool kept = keep_short;
  for (std::string_view sql : {
           "SELECT 1 FROM project_meetings WHERE meeting_id = ?",
           "SELECT 1 FROM meeting_notes WHERE meeting_id = ? AND TRIM(COALESCE(notes_markdown, '')) != ''",
           "SELECT 1 FROM speakers WHERE meeting_id = ? AND display_name IS NOT NULL AND TRIM(display_name) != ''",
           "SELECT 1 FROM transcript_edits WHERE meeting_id = ?"}) {
    if (meeting_has_row(*connection, sql, meeting_id)) kept = true;
  }
  // The folder is read, and its audio measured when it records no length (an FFmpeg run a file),
  // only for a meeting that could still be cleanup material.
  if (!settings.enabled || kept || talked_enough_to_keep(talk.speech_seconds, talk.chars)) return std::nullopt;

  MeetingFolderFacts folder;
  if (folder_path) {
    folder = read_meeting_folder(*folder_path);
    if (!folder.recorded_length) {
      auto probe = app.state().try_get<AudioLengthProbe>();
      folder.recorded_length = meeting_folder_audio_length(*folder_path, probe ? *probe : AudioLengthProbe{});
    }
  }
  // A meeting is as long as its recorded audio (records/meeting_length.hpp); one without a
  // recording is not judged, nor one recorded (wholly or from a moment on) without live
  // transcription until it is transcribed: its few or no lines do not tell that nobody spoke.
  const double seconds =
      folder.recorded_length ? meeting_length_seconds(folder.recorded_length, talk.last_end).value_or(0) : 0;

  if (folder.open || folder.not_heard || seconds <= 0) return std::nullopt;
  return judge_cleanup_material(
      {.seconds = seconds, .speech_seconds = talk.speech_seconds, .chars = talk.chars, .min_minutes = double(settings.min_minutes)});
}

}  // namespace tovrinax
