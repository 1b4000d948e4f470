/*
 * Decides whether a meeting can take a further recorded part, prepares that part, and stores it
 * once it is recorded. The check reads the meeting and its part rows, then its folder, and answers
 * with the first refusal that applies; the preparation runs the same check before it removes or
 * recovers anything itself. The append writes the part row, the lines, their edits and the copy of
 * the summary in one transaction, and a row stored without audio can take its file later. What the
 * steps share is the recording_parts table and the meeting's folder, where a part's files are
 * found by names made from its number.
 */
#include "meeting_parts/continue.hpp"

#include "audio/combined_audio.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "audio/recording/unsaved_recordings.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/sqlite.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <algorithm>

namespace tovrinax::meeting_parts {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view continue_log = "app_lib::meeting_parts";

// Length and part count are zero in a refusal, so they mean something only when `ok` is true.
ResumeCheck refused(std::string reason) { return ResumeCheck{false, std::move(reason), 0.0, 0}; }

// No text and broken JSON both come back as none, so callers cannot tell them apart. JSON that
// parses but is no object is still returned, which is why the callers test for an object
// themselves.
std::optional<Json> read_metadata(const fs::path& folder) {
  auto text = platform::read_whole_file(folder / "metadata.json");
  if (!text) return std::nullopt;
  try {
    return parse_json(*text);
  } catch (const RecordError&) {
    return std::nullopt;
  }
}

// Whether "metadata.json" shows a recording made here: it parses and names no "source" (an
// import names where it came from).
bool metadata_lacks_source(const std::optional<Json>& metadata) {
  // A folder without readable metadata does not count as recorded here, so a meeting with no part
  // rows is then refused as "notLocal".
  if (!metadata) return false;
  if (!metadata->is_object()) return true;
  auto source = metadata->find("source");
  // An explicit null counts the same as no "source" at all.
  return source == metadata->end() || source->is_null();
}

// The error_code overload does not throw on a file system error: a path that cannot be looked at
// counts as no file.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A part row that names an audio file the folder no longer has; without rows, a folder whose
// "metadata.json" names the meeting's audio while no audio of its own is left.
bool part_files_missing(const std::vector<RecordingPartRow>& rows, const fs::path& folder,
                        const std::optional<Json>& metadata) {
  // A row without an audio file is not missing one: a part can be stored with its lines alone.
  // Once there are rows, they decide and the metadata is not asked.
  if (!rows.empty())
    return std::any_of(rows.begin(), rows.end(),
                       [&](const RecordingPartRow& row) { return row.audio_file && !is_file(folder / *row.audio_file); });
  if (!metadata || !metadata->is_object()) return false;
  auto audio = metadata->find("audio_file");
  // Metadata that names no audio belongs to a meeting saved without it, which is no reason to
  // refuse.
  if (audio == metadata->end() || !audio->is_string() || audio->get<std::string>().empty()) return false;
  return !is_file(folder / audio->get<std::string>()) && !audio::find_folder_audio_file(folder);
}
}  // namespace

ResumeCheck check_resume(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                         const std::string& meeting_id, bool recording,
                         const std::optional<fs::path>& recording_lock) {
  // Given back before the checks below take a connection of their own: a pool with none left
  // to spare would otherwise keep them waiting on this one.
  std::optional<MeetingFolderInfo> info;
  std::vector<RecordingPartRow> rows;
  {
    auto connection = pool.acquire();
    info = load_meeting_folder_info(*connection, meeting_id);
    if (info) rows = load_recording_parts(*connection, meeting_id);
  }
  // The order of the checks decides which reason is given when several apply: a trashed meeting
  // whose folder is gone too answers "trash", not "noFolder".
  if (!info) return refused("missing");
  if (info->deleted_at) return refused("trash");
  std::error_code error;
  if (!info->folder_path || !fs::is_directory(*info->folder_path, error)) return refused("noFolder");
  fs::path folder = *info->folder_path;
  auto metadata = read_metadata(folder);
  // With part rows present, missing metadata or a named source no longer stops the continuation.
  if (rows.empty() && !metadata_lacks_source(metadata)) return refused("notLocal");
  if (part_files_missing(rows, folder, metadata)) return refused("partFiles");
  if (recording) return refused("recording");
  if (audio::unsaved_continued_part(pool, folder, recording_lock)) return refused("unsavedPart");
  // The next part starts where the last row ends: parts at 0 for 600 s and at 600 for 300 s give
  // 900 and a count of 2. This relies on the rows coming in part order.
  if (!rows.empty())
    return ResumeCheck{true, std::nullopt, rows.back().offset_seconds + rows.back().duration_seconds,
                       static_cast<std::uint32_t>(rows.size())};
  // Where the next part would start: the length its first part row will get, not the end of the
  // transcript, which stops at the last line heard.
  auto connection = pool.acquire();
  // The count is 1 although no row exists yet: the recording made so far is part 1.
  return ResumeCheck{true, std::nullopt, first_part_length(ffmpeg_at, *connection, meeting_id, folder), 1};
}

PreparedPart prepare_resume(audio::FfmpegLocation& ffmpeg_at,
                            database::ConnectionPool& pool, const std::string& meeting_id,
                            const std::optional<std::string>& origin, bool recording,
                            const std::optional<fs::path>& recording_lock) {
  auto check = check_resume(ffmpeg_at, pool, meeting_id, recording, recording_lock);
  // Thrown before anything in the folder is removed below, with the reason behind the key, as in
  // "resume.unavailable.trash".
  if (!check.ok) throw PartsError("resume.unavailable." + check.reason.value_or(""));
  std::optional<MeetingFolderInfo> info;
  {
    auto connection = pool.acquire();
    info = load_meeting_folder_info(*connection, meeting_id);
  }
  // The row is read a second time for the title and folder, and the meeting may have gone since
  // the check.
  if (!info) throw parts_refusal("meeting.notFound");
  fs::path folder = info->folder_path.value_or("");
  // A part the user let go is overwritten by this one; a later part cut off is offered again.
  platform::remove_file_quietly(folder / audio::let_go_file_name);
  audio::recover_sources_before_resume(ffmpeg_at, folder);
  // The plan works from the part rows, so part 1 needs its row before the next part is planned.
  auto rows = ensure_first_recording_part(ffmpeg_at, pool, meeting_id, folder);
  // The origin is matched whole: "crash_resume" with a space behind it becomes "resume", as does
  // no origin.
  auto session = plan_next_part(rows, max_transcript_sequence_id(folder), meeting_id,
                                origin && *origin == "crash_resume" ? "crash_resume" : "resume");
  LOG_INFO(continue_log, "Resume prepared: part {} at {:.3f}s", session.part_index, session.offset_seconds);
  return PreparedPart{meeting_id, info->title, std::move(session), std::move(folder)};
}

AppendedPart append_recording_part(audio::FfmpegLocation& ffmpeg_at,
                                   database::ConnectionPool& pool, const AppendRequest& request) {
  // Part 1 is the meeting's first recording, which gets its row from ensure_first_recording_part,
  // so an append starts at 2.
  if (request.part_index < 2) throw PartsError("part_index must be 2 or more");
  std::optional<MeetingFolderInfo> info;
  {
    auto connection = pool.acquire();
    info = load_meeting_folder_info(*connection, request.meeting_id);
  }
  if (!info) throw parts_refusal("meeting.toContinueNotFound");
  // A meeting moved to the trash while a part was recorded takes the part all the same: the
  // recording is the user's, and it comes back with the meeting when the meeting is restored.
  std::optional<fs::path> folder;
  // The folder named by the request goes before the one in the meeting's row, and an empty string
  // counts as none in both. With neither, the part is stored with its lines alone.
  if (request.folder_path && !request.folder_path->empty())
    folder = *request.folder_path;
  else if (info->folder_path && !info->folder_path->empty())
    folder = *info->folder_path;
  // Runs before the transaction and outside it: the row of part 1 describes the earlier recording
  // and stays even when this append fails.
  ensure_first_recording_part(ffmpeg_at, pool, request.meeting_id, folder);

  std::optional<std::string> audio_file;
  std::optional<double> measured;
  std::optional<std::string> sources_file;
  if (folder) {
    auto name = audio::part_audio_file_name(request.part_index);
    if (is_file(*folder / name)) {
      audio_file = name;
      measured = audio::measure_media_duration(ffmpeg_at, *folder / name);
    }
    auto sources = audio::part_sources_file_name(request.part_index);
    if (is_file(*folder / sources)) sources_file = sources;
  }
  double duration = 0.0;
  if (measured) {
    duration = *measured;
  } else {
    // Without a measured length the lines decide: an offset of 3.0 and a last end of 4.8 give 1.8
    // s. Lines without an end time are passed over, and with no lines the length is 0.
    double end = request.offset_seconds;
    for (const auto& segment : request.segments)
      if (segment.audio_end_time) end = std::max(end, *segment.audio_end_time);
    duration = end - request.offset_seconds;
  }
  duration = std::max(0.0, duration);

  // One time serves the part row, its lines and the meeting; a part without a start time takes it
  // too, so its start equals its creation.
  const std::string now = audio::now_rfc3339();
  {
    auto connection = pool.acquire();
    // Takes the write lock at once rather than at the first write, so another writer cannot get in
    // between the statements. An exception before the commit takes back everything written in this
    // scope.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute(
        "INSERT OR REPLACE INTO recording_parts (meeting_id, part_index, audio_file, sources_file, offset_seconds, "
        "duration_seconds, started_at, origin, source_meeting_id, created_at)\n"
        "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
        request.meeting_id, static_cast<std::int64_t>(request.part_index), audio_file, sources_file,
        request.offset_seconds, duration, request.started_at.value_or(now), request.origin.value_or("resume"), now);
    for (const auto& segment : request.segments) {
      // The line is stored under a new id; the id its segment came with is not used.
      auto id = "transcript-" + new_uuid_v4();
      connection->execute(
          "INSERT INTO transcripts (id, meeting_id, transcript, timestamp, audio_start_time, audio_end_time, duration, "
          "speaker, part_index, created_at, updated_at)\n"
          "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          id, request.meeting_id, segment.text, segment.timestamp, segment.audio_start_time, segment.audio_end_time,
          segment.duration, segment.speaker_key, static_cast<std::int64_t>(request.part_index), now, now);
      const auto& original = segment.original_text;
      // An edit row needs an original worth going back to: "agan" corrected to "again" gets one, a
      // blank original or one equal to the text gets none.
      if (original && !trim_whitespace(*original).empty() && *original != segment.text)
        connection->execute(
            "INSERT INTO transcript_edits (transcript_id, meeting_id, original_text, source, edited_at) VALUES (?, ?, ?, "
            "'user', ?)",
            id, request.meeting_id, *original, now_rfc3339_utc());
    }
    // Kept inside the transaction, so a part that is taken back leaves no copy of the summary
    // behind.
    keep_prior_summary(*connection,
                       {.read_meeting = request.meeting_id, .target_meeting = request.meeting_id, .reason = "resume"});
    connection->execute("UPDATE meetings SET updated_at = ? WHERE id = ?", now, request.meeting_id);
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", request.meeting_id);
    transaction.commit();
  }
  LOG_INFO(continue_log, "Appended part {} ({} segments, {}s) to a meeting", request.part_index, request.segments.size(),
           duration);
  return AppendedPart{folder, duration};
}

std::optional<std::string> take_late_part_audio(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                                const fs::path& folder, std::uint32_t part_index) {
  if (part_index < 2) return std::nullopt;
  auto meeting_id = audio::owner_of(audio::meetings_by_folder(pool), folder);
  auto name = audio::part_audio_file_name(part_index);
  if (!meeting_id || !is_file(folder / name)) return std::nullopt;
  {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT audio_file FROM recording_parts WHERE meeting_id = ? AND part_index = ?",
                                 *meeting_id, static_cast<std::int64_t>(part_index));
    if (!row.step() || row.get<std::optional<std::string>>(0)) return std::nullopt;
  }
  // Measured while no connection is held. The row may change meanwhile, so the UPDATE below tests
  // again that it names no audio.
  auto measured = audio::measure_media_duration(ffmpeg_at, folder / name);
  auto sources = audio::part_sources_file_name(part_index);
  std::optional<std::string> sources_file = is_file(folder / sources) ? std::optional(sources) : std::nullopt;
  auto connection = pool.acquire();
  // The two coalesce calls prefer opposite sides: a sources file already in the row stays, while a
  // newly measured length replaces the stored one, which remains only when the measurement failed.
  connection->execute(
      "UPDATE recording_parts SET audio_file = ?, sources_file = coalesce(sources_file, ?), "
      "duration_seconds = coalesce(?, duration_seconds) WHERE meeting_id = ? AND part_index = ? AND audio_file IS NULL",
      name, sources_file, measured, *meeting_id, static_cast<std::int64_t>(part_index));
  LOG_INFO(continue_log, "Part {} of a meeting has its audio now ({}s)", part_index, measured.value_or(0.0));
  return meeting_id;
}

}  // namespace tovrinax::meeting_parts
