/*
 * Keeps a meeting's recording parts as ordered database rows and derives other data from them: the
 * start point of the next part, the part list in metadata.json and the input for the combined
 * audio. A meeting without rows first gets a row for part 1, built from the audio in its folder
 * or, failing that, from its transcript times. The metadata and audio steps load the rows again
 * themselves, so new rows must be stored before either runs. Rebuilds of the same folder are
 * serialised by a lock shared across the process.
 */
#include "meeting_parts/parts.hpp"

#include "audio/combined_audio.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/summary_repository.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "platform/paths.hpp"
#include "records/json.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/chrono.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace tovrinax::meeting_parts {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view parts_log = "app_lib::meeting_parts";

// A file that cannot be read and one that does not parse both give nullopt, so callers cannot tell
// the two apart.
std::optional<Json> read_json_file(const fs::path& path) {
  auto text = platform::read_whole_file(path);
  if (!text) return std::nullopt;
  try {
    return parse_json(*text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

double max_audio_end_time(database::Connection& connection, const std::string& meeting_id) {
  // MAX over no matching rows still yields one row, holding NULL. The optional read below, not the
  // step check, is what turns a meeting without transcripts into 0.0.
  auto row = connection.query("SELECT MAX(audio_end_time) FROM transcripts WHERE meeting_id = ?", meeting_id);
  if (!row.step()) return 0.0;
  return row.get<std::optional<double>>(0).value_or(0.0);
}

// One lock per meeting folder, so two rebuilds never share the working file names.
std::mutex& folder_lock(const fs::path& folder) {
  // The guard covers the map lookup only; the caller locks the returned mutex afterwards. Entries
  // are never erased, so the reference stays valid for the life of the process.
  static std::mutex guard;
  static std::map<fs::path, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  // Normalising works on the path text without touching the disk: "a/./b" and "a/b" share a lock,
  // while a relative and an absolute spelling of one folder do not.
  auto& entry = locks[folder.lexically_normal()];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}
}  // namespace

std::vector<RecordingPartRow> load_recording_parts(database::Connection& connection, const std::string& meeting_id) {
  std::vector<RecordingPartRow> rows;
  // The order matters: callers take rows.back() as the latest part when they work out where the
  // recording ends.
  auto query = connection.query("SELECT * FROM recording_parts WHERE meeting_id = ? ORDER BY part_index", meeting_id);
  while (query.step()) {
    RecordingPartRow row;
    row.meeting_id = query.get<std::string>("meeting_id");
    row.part_index = query.get<std::int64_t>("part_index");
    row.audio_file = query.get<std::optional<std::string>>("audio_file");
    row.sources_file = query.get<std::optional<std::string>>("sources_file");
    row.offset_seconds = query.get<double>("offset_seconds");
    row.duration_seconds = query.get<double>("duration_seconds");
    row.started_at = query.get<std::string>("started_at");
    row.origin = query.get<std::string>("origin");
    row.source_meeting_id = query.get<std::optional<std::string>>("source_meeting_id");
    row.created_at = query.get<std::string>("created_at");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<MeetingFolderInfo> load_meeting_folder_info(database::Connection& connection,
                                                          const std::string& meeting_id) {
  // The columns are read by position, so their order here must match the reads below. No matching
  // meeting gives nullopt, while a NULL created_at becomes an empty string.
  auto query = connection.query(
      "SELECT title, CAST(created_at AS TEXT) AS created_at, folder_path, deleted_at FROM meetings WHERE id = ?",
      meeting_id);
  if (!query.step()) return std::nullopt;
  return MeetingFolderInfo{query.get<std::string>(0), query.get<std::optional<std::string>>(1).value_or(""),
                           query.get<std::optional<std::string>>(2), query.get<std::optional<std::string>>(3)};
}

double first_part_length(audio::FfmpegLocation& ffmpeg_at,
                         database::Connection& connection, const std::string& meeting_id,
                         const std::optional<fs::path>& folder) {
  if (folder) {
    if (auto audio = audio::find_folder_audio_file(*folder)) {
      // A failed measurement counts as 0.0 and falls through to the transcript times, so a part
      // gets length 0 only when neither source gives one.
      double measured = audio::measure_media_duration(ffmpeg_at, *audio).value_or(0.0);
      if (measured > 0.0) return measured;
    }
  }
  return max_audio_end_time(connection, meeting_id);
}

// The exception text holds a stored message built from the key, not readable prose;
// parts_error_text renders it in the user's language.
PartsError parts_refusal(std::string_view key) { return PartsError(stored_message({{std::string(key)}})); }

std::string parts_error_text(InterfaceLanguage language, const PartsError& error) {
  return render_stored_message(language, error.what());
}

std::vector<RecordingPartRow> ensure_first_recording_part(audio::FfmpegLocation& ffmpeg_at,
                                                          database::ConnectionPool& pool, const std::string& meeting_id,
                                                          const std::optional<fs::path>& folder) {
  MeetingFolderInfo info;
  {
    // This handle goes out of scope before the folder is searched; a second one is acquired for
    // the insert.
    auto connection = pool.acquire();
    auto rows = load_recording_parts(*connection, meeting_id);
    if (!rows.empty()) return rows;
    auto found = load_meeting_folder_info(*connection, meeting_id);
    if (!found) throw parts_refusal("meeting.notFound");
    info = std::move(*found);
  }
  std::optional<std::string> audio_file;
  std::optional<std::string> sources_file;
  if (folder) {
    if (auto audio = audio::find_folder_audio_file(*folder)) audio_file = utf8_lossy(audio->filename().string());
    std::error_code error;
    // With the error code overload a failed check reads as "no such file" instead of throwing, and
    // the part is stored without a sources file.
    if (fs::is_regular_file(*folder / audio::part_sources_file_name(1), error))
      sources_file = audio::part_sources_file_name(1);
  }
  auto connection = pool.acquire();
  double duration = first_part_length(ffmpeg_at, *connection, meeting_id, folder);
  // OR IGNORE skips a row that breaks a uniqueness constraint instead of failing.
  connection->execute(
      "INSERT OR IGNORE INTO recording_parts (meeting_id, part_index, audio_file, sources_file, offset_seconds, "
      "duration_seconds, started_at, origin, source_meeting_id, created_at) VALUES (?, 1, ?, ?, 0, ?, ?, 'record', NULL, ?)",
      meeting_id, audio_file, sources_file, duration, info.created_at, audio::now_rfc3339());
  // Reading back returns what is really stored, including a row that another caller added after
  // the check above.
  return load_recording_parts(*connection, meeting_id);
}

audio::ResumeSession plan_next_part(const std::vector<RecordingPartRow>& rows, std::optional<std::uint64_t> max_sequence_id,
                                    const std::string& meeting_id, const std::string& origin) {
  audio::ResumeSession plan;
  plan.origin = origin;
  plan.meeting_id = meeting_id;
  // With no rows the next part is still number 2, because number 1 belongs to the recording that
  // already exists.
  plan.part_index = 2;
  if (!rows.empty()) {
    const auto& last = rows.back();
    plan.part_index = static_cast<std::uint32_t>(last.part_index + 1);
    // If the last row is part 2 with offset 60 and duration 30.5, the plan is part 3 starting at
    // 90.5.
    plan.offset_seconds = last.offset_seconds + last.duration_seconds;
  }
  // The base is one past the largest used id, so 41 gives 42. An absent maximum gives 0, which
  // differs from a maximum of 0, which gives 1.
  plan.sequence_base = max_sequence_id ? *max_sequence_id + 1 : 0;
  return plan;
}

std::optional<std::uint64_t> max_transcript_sequence_id(const fs::path& folder) {
  std::optional<std::uint64_t> largest;
  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) break;
    auto name = listing->path().filename().string();
    // This accepts names such as transcripts_part2.json. Files that do not parse or lack a
    // segments array are skipped, so one bad file does not stop the scan.
    bool transcript = name == "transcripts.json" || (name.starts_with("transcripts_part") && name.ends_with(".json"));
    if (!transcript) continue;
    auto value = read_json_file(listing->path());
    if (!value || !value->is_object()) continue;
    auto segments = value->find("segments");
    if (segments == value->end() || !segments->is_array()) continue;
    for (const auto& segment : *segments) {
      if (!segment.is_object()) continue;
      auto sequence = segment.find("sequence_id");
      // Negative, fractional and text ids are passed over.
      if (sequence == segment.end() || !sequence->is_number_unsigned()) continue;
      // The first id found makes the result non-empty even when it is 0, so nullopt means that no
      // usable id was seen.
      largest = std::max(largest.value_or(0), sequence->get<std::uint64_t>());
    }
  }
  return largest;
}

// Failures here are logged or passed over and never reach the caller. An absent or unparsable
// metadata.json is left alone, not created.
void update_metadata_parts(database::ConnectionPool& pool, const std::string& meeting_id, const fs::path& folder) {
  std::vector<RecordingPartRow> rows;
  try {
    auto connection = pool.acquire();
    rows = load_recording_parts(*connection, meeting_id);
  } catch (const database::DatabaseError& error) {
    LOG_WARN(parts_log, "Could not read the parts of meeting {} for metadata.json: {}", meeting_id, error.what());
    return;
  }
  auto path = folder / "metadata.json";
  auto value = read_json_file(path);
  if (!value) return;
  // A file holding just null is treated as an empty object; any other non-object content is left
  // untouched.
  if (value->is_null()) *value = Json::object();
  if (!value->is_object()) return;
  Json parts = Json::array();
  for (const auto& row : rows) {
    audio::PartEntry entry{static_cast<std::uint32_t>(row.part_index), row.audio_file, row.sources_file,
                           row.offset_seconds, row.duration_seconds, row.started_at, row.origin, row.source_meeting_id};
    parts.push_back(to_json_value(entry));
  }
  (*value)["parts"] = std::move(parts);
  (*value)["meeting_id"] = meeting_id;
  if (!rows.empty()) {
    // The end of the last part is the length of the whole meeting. JSON has no infinity or NaN, so
    // such a value is written as null. Without rows the existing duration stays.
    double end = rows.back().offset_seconds + rows.back().duration_seconds;
    (*value)["duration_seconds"] = std::isfinite(end) ? Json(end) : Json(nullptr);
  }
  if (auto written = audio::write_parts_metadata(path, database::with_sorted_keys(*value)); !written)
    LOG_WARN(parts_log, "Could not update metadata.json parts: {}", written.error());
}

std::expected<void, std::string> rebuild_combined_part_audio(audio::FfmpegLocation& ffmpeg_at,
                                                             database::ConnectionPool& pool, const std::string& meeting_id,
                                                             const fs::path& folder) {
  std::vector<RecordingPartRow> rows;
  try {
    auto connection = pool.acquire();
    rows = load_recording_parts(*connection, meeting_id);
  } catch (const database::DatabaseError& error) {
    return std::unexpected(std::string(error.what()));
  }
  // The list is all or nothing: if the second of three parts lacks the file, the result is empty
  // rather than two names that no longer line up with the parts.
  auto names = [&](auto member) {
    std::vector<std::string> files;
    for (const auto& row : rows) {
      if (!(row.*member)) return std::vector<std::string>();
      files.push_back(*(row.*member));
    }
    return files;
  };
  // A part recorded without audio is silence in the combined audio, so the audio of the others
  // plays at the time of their lines; with no audio at all there is nothing to combine.
  std::vector<std::string> audio_files;
  bool silent_part = false;
  for (const auto& row : rows) {
    // A part with neither audio nor a positive duration adds no entry, so this list can be shorter
    // than the rows.
    if (row.audio_file)
      audio_files.push_back(*row.audio_file);
    else if (row.duration_seconds > 0) {
      audio_files.push_back(audio::silence_part_name(row.duration_seconds));
      silent_part = true;
    }
  }
  auto sources_files = names(&RecordingPartRow::sources_file);
  if (silent_part && rows.size() >= 2)
    LOG_WARN(parts_log, "A part has no audio; it is silence in the combined audio");
  // The lock is held until the build has returned.
  std::lock_guard lock(folder_lock(folder));
  return audio::build_full_audio_files(ffmpeg_at, folder, audio_files, sources_files);
}

// Returns true only when a new row was written; a missing, blank or "null" summary and one already
// kept all give false.
bool keep_prior_summary(database::Connection& connection, const PriorSummaryKeep& keep) {
  std::optional<std::string> summary;
  {
    auto row = connection.query("SELECT result FROM summary_processes WHERE meeting_id = ?", keep.read_meeting);
    if (row.step()) summary = row.get<std::optional<std::string>>(0);
  }
  if (!summary) return false;
  // Trimming serves this test alone. The text is compared and stored untrimmed, so only an exact
  // copy counts as a duplicate.
  auto trimmed = trim_whitespace(*summary);
  if (trimmed.empty() || trimmed == "null") return false;
  {
    // The match ignores reason and source, so the same text is kept once per target meeting even
    // if it arrives by another route.
    auto kept = connection.query("SELECT 1 FROM meeting_prior_summaries WHERE meeting_id = ? AND summary_json = ?",
                                 keep.target_meeting, *summary);
    if (kept.step()) return false;
  }
  connection.execute(
      "INSERT INTO meeting_prior_summaries (id, meeting_id, reason, source_meeting_id, source_title, summary_json, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      "prior-" + new_uuid_v4(), keep.target_meeting, keep.reason, keep.source_meeting_id, keep.source_title, *summary,
      audio::now_rfc3339());
  return true;
}

std::string now_rfc3339_utc() {
  // Flooring to whole seconds keeps fractional digits out of %S: 12:00:05.9 prints as 12:00:05Z.
  // The literal Z holds because system_clock counts in UTC.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

}  // namespace tovrinax::meeting_parts
