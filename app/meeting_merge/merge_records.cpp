/*
 * Appends the later of two meetings to the earlier one, can undo that while the merge has not
 * expired, and at a start finishes folder work that was cut off. A merge copies recording files
 * into the primary's folder, then stores the database part, then rebuilds the combined audio and
 * part metadata. An undo goes the other way: rows come back from the snapshot in one transaction,
 * and files are removed after the commit. The row in meeting_merges decides what happened, and a
 * note file beside the folder work lets a later start compare the two. The null, time stamp or
 * 'expired' in undone_at is the state these functions share.
 */
#include "meeting_merge/merge_records.hpp"

#include "audio/combined_audio.hpp"
#include "audio/copy_into_meeting.hpp"
#include "audio/meeting_files.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_merge/merge_core.hpp"
#include "meeting_merge/snapshot.hpp"
#include "meeting_parts/parts.hpp"
#include "platform/paths.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

namespace tovrinax::meeting_merge {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view merge_records_log = "app_lib::meeting_parts::merge";

// Columns of "meetings" an undo leaves as they are now: sharing and the online copy.
const std::set<std::string, std::less<>> kept_meeting_columns = {
    "id",           "synced_at",     "share_link",      "share_level",       "share_issue",
    "share_emails", "server_owner",  "server_emails",   "share_confirmed",   "server_meeting_id",
    "share_link_expires"};

// Turns an absent meeting into a MergeError, so callers can use the result without checking it.
// The error text is a key such as merge.missing, not a sentence.
meeting_parts::MeetingFolderInfo require_meeting(database::Connection& connection, const std::string& id) {
  auto info = meeting_parts::load_meeting_folder_info(connection, id);
  if (!info) throw MergeError("merge.missing");
  return std::move(*info);
}

// The error_code overload keeps the filesystem from throwing: a path that is null, gone or
// unreadable answers false.
bool is_directory(const std::optional<std::string>& path) {
  std::error_code error;
  return path && fs::is_directory(fs::path(*path), error);
}

// Oldest first, since merge_meetings takes the front id as the primary for the whole run. An
// unknown id throws here, before a file or row of a merge is touched. created_at is compared as
// text, and the stable sort keeps the caller's order for equal stamps.
std::vector<std::string> ordered_ids(database::ConnectionPool& pool, const std::vector<std::string>& meeting_ids) {
  std::vector<std::pair<std::string, std::string>> items;
  auto connection = pool.acquire();
  for (const auto& id : meeting_ids) items.emplace_back(id, require_meeting(*connection, id).created_at);
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  std::vector<std::string> ids;
  for (auto& item : items) ids.push_back(std::move(item.first));
  return ids;
}

// Puts the primary's folder back after the database part of a merge failed.
void take_back_files(const fs::path& folder, const std::vector<std::string>& files,
                     const std::optional<std::string>& translations_backup) {
  std::error_code ignored;
  // The backup is skipped even when the list names it, because the rename below still needs it.
  // Errors are ignored, so a second run over files already gone does no harm.
  for (const auto& name : files)
    if (name != translations_backup) fs::remove(folder / name, ignored);
  // The rename replaces the translations the merge appended to. On a repeat the backup is no
  // longer there, the rename fails and the restored translations.jsonl stays as it is.
  if (translations_backup) fs::rename(folder / *translations_backup, folder / "translations.jsonl", ignored);
}

// Whether no file in the folder bears the name of a part numbered from `first` on, `count` of them
// (at least one): a merge or a continued recording cut off by a kill can leave such files behind
// without a part of the meeting that lists them.
bool part_names_free(const fs::path& folder, std::int64_t first, std::size_t count) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator listing(folder, error), end; !error && listing != end; listing.increment(error))
    names.insert(listing->path().filename().string());
  // With first 3 and count 2 this checks the names of parts 3 and 4. A count of 0 is treated as 1,
  // so the number first itself is still checked.
  for (std::int64_t n = first; n < first + static_cast<std::int64_t>(std::max<std::size_t>(count, 1)); ++n) {
    auto index = static_cast<std::uint32_t>(n);
    // The trailing dot keeps part 1 from matching part 12: "audio_part1." is no prefix of
    // "audio_part12.wav". A prefix is used because the extension can differ.
    auto audio_prefix = fmt::format("audio_part{}.", n);
    if (names.contains(audio::part_sources_file_name(index)) || names.contains(audio::transcript_file_name(index)) ||
        std::any_of(names.begin(), names.end(), [&](const std::string& name) { return name.starts_with(audio_prefix); }))
      return false;
  }
  return true;
}

// Run this after the database holds the final list of parts, since both steps work from the pool.
// A failed rebuild is logged and does not stop the metadata update, so a merge or undo already
// stored is not reported as failed for its combined audio.
void follow_parts(audio::FfmpegLocation& ffmpeg_at,
                  database::ConnectionPool& pool, const std::string& meeting_id, const fs::path& folder) {
  if (auto rebuilt = meeting_parts::rebuild_combined_part_audio(ffmpeg_at, pool, meeting_id, folder); !rebuilt)
    LOG_WARN(merge_records_log, "Combined audio rebuild failed: {}", rebuilt.error());
  meeting_parts::update_metadata_parts(pool, meeting_id, folder);
}

// The note of the folder work of one merge or undo, kept in the notes folder under the merge's id
// while that work is under way. None when there is no notes folder or the note could not be
// written (a full disk): the work goes on unnoted, as it did before notes were kept.
std::optional<fs::path> note_folder_work(const std::optional<fs::path>& notes, std::string_view kind,
                                         const std::string& merge_id, const std::string& primary_id,
                                         const fs::path& folder, const std::vector<std::string>& files,
                                         const std::optional<std::string>& translations_backup) {
  if (!notes) return std::nullopt;
  std::error_code error;
  // The error is not looked at: if the folder could not be made, the write below fails and reports
  // it.
  fs::create_directories(*notes, error);
  // The finished note ends in .json without a leading dot, while the temporary one starts with a
  // dot. finish_cut_off_merge_work skips dotted names, so it does not pick up a half-written note.
  auto note = *notes / (merge_id + ".json");
  Json value{{"kind", kind},
             {"mergeId", merge_id},
             {"primaryId", primary_id},
             {"folder", folder.string()},
             {"files", files},
             {"translationsBackup", translations_backup ? Json(*translations_backup) : Json(nullptr)}};
  // A note whole under its name, its folder alone not synced, is the work's note: dropped with the
  // work, where one taken for unwritten stayed for a later start to act on.
  if (auto written = write_file_kept(note, *notes / ("." + merge_id + ".json.tmp"), write_json(value)); !written) {
    LOG_WARN(merge_records_log, "The note of the files of merge {} could not be written: {}", merge_id, written.error());
    return std::nullopt;
  }
  return note;
}

void drop_note(const std::optional<fs::path>& note) {
  if (note) platform::remove_file_quietly(*note);
}

// Joins one pair. The order matters: checks first, then file copies, then the note, then the
// database, then the combined audio. Until merge_meeting_into_primary returns, a failure there can
// be reversed by removing the copies; after it, the merge counts as stored and the later steps
// only bring the folder in line.
MergeResult merge_one(InterfaceLanguage language, audio::FfmpegLocation& ffmpeg_at,
                      database::ConnectionPool& pool, std::string primary_id, std::string secondary_id,
                      const std::function<bool()>& recording, const std::optional<fs::path>& notes) {
  if (primary_id == secondary_id) throw MergeError("merge.sameMeeting");
  if (recording()) throw MergeError("merge.recording");
  meeting_parts::MeetingFolderInfo primary, secondary;
  {
    auto connection = pool.acquire();
    primary = require_meeting(*connection, primary_id);
    secondary = require_meeting(*connection, secondary_id);
  }
  // Checked before the parts are prepared, as ensure_first_recording_part below is given the pool
  // and may be the first step to change something.
  if (primary.deleted_at || secondary.deleted_at) throw MergeError("merge.trash");
  // The older meeting has to be the primary, because the other is appended behind it. Rows and ids
  // are swapped together, or the ids would point at the wrong folders. The folder checks follow
  // the swap, since they apply to the primary alone.
  if (secondary.created_at < primary.created_at) {
    std::swap(primary, secondary);
    std::swap(primary_id, secondary_id);
  }
  // A meeting saved without a recording never had a folder; one whose folder went away had.
  if (!primary.folder_path || primary.folder_path->empty()) throw MergeError("merge.noRecording");
  if (!is_directory(primary.folder_path)) throw MergeError("merge.noFolder");
  fs::path primary_folder(*primary.folder_path);
  // The secondary may lack a folder, for example when it was saved without a recording. It then
  // goes on as nullopt instead of stopping the merge.
  std::optional<fs::path> secondary_folder;
  if (is_directory(secondary.folder_path)) secondary_folder = fs::path(*secondary.folder_path);

  auto primary_parts = meeting_parts::ensure_first_recording_part(ffmpeg_at, pool, primary_id, primary_folder);
  auto secondary_parts = meeting_parts::ensure_first_recording_part(ffmpeg_at, pool, secondary_id, secondary_folder);
  // The new parts start where the primary's last part ends. If that is part 2 with offset 600 and
  // duration 300, the offset is 900 and the first new number 3. Without any parts the values stay
  // 0 and 2, leaving number 1 unused.
  double offset = 0.0;
  std::int64_t first_part = 2;
  if (!primary_parts.empty()) {
    offset = primary_parts.back().offset_seconds + primary_parts.back().duration_seconds;
    first_part = primary_parts.back().part_index + 1;
  }
  // The copies take the first part numbers whose names are all free.
  while (!part_names_free(primary_folder, first_part, secondary_parts.size())) ++first_part;
  // Moves the copied sequence ids behind those present: a largest id of 41 gives a base of 42.
  // With no id found the base is 0.
  std::uint64_t sequence_base = 0;
  if (auto largest = meeting_parts::max_transcript_sequence_id(primary_folder)) sequence_base = *largest + 1;

  MergeCall call;
  call.merge_id = fmt::format("merge-{}", new_uuid_v4());
  // Copies the files before any merge row is written, so the database does not list parts whose
  // files are still to be made.
  auto copied = audio::copy_recording_into_meeting(language, primary_folder, secondary_folder, secondary_parts,
                                                   {.first_part_index = static_cast<std::uint32_t>(first_part),
                                                    .offset = offset,
                                                    .sequence_offset = sequence_base});
  if (!copied) throw MergeError(copied.error());
  call.translations_backup = copied->translations_backup;
  call.primary_id = primary_id;
  call.secondary_id = secondary_id;
  call.secondary_title = secondary.title;
  // The parts are moved out only here, after the copy above has read them.
  call.secondary_parts = std::move(secondary_parts);
  call.new_parts = copied->parts;
  call.files_created = copied->files_created;
  call.offset = offset;
  call.sequence_base = sequence_base;
  // Noted before the database part: a kill from here on leaves the copies and the appended
  // translations in the first meeting's folder, which the next start takes back unless the merge
  // was stored.
  auto note = note_folder_work(notes, "merge", call.merge_id, primary_id, primary_folder, call.files_created,
                               call.translations_backup);
  try {
    merge_meeting_into_primary(pool, call);
  } catch (...) {
    // Files first, note second: if the process dies in between, the note is still there, no merge
    // record exists, and the next start repeats the removal.
    take_back_files(primary_folder, call.files_created, call.translations_backup);
    drop_note(note);
    throw;
  }
  LOG_INFO(merge_records_log, "Merged a meeting into another as {} part(s) at {:.1f}s", call.new_parts.size(), offset);
  // The note is kept until this is done. If the process stops here, the next start finds the merge
  // stored and runs follow_parts again without removing any copies.
  follow_parts(ffmpeg_at, pool, primary_id, primary_folder);
  drop_note(note);
  // primary_id may be the id the caller passed as secondary, because of the swap above.
  return {call.merge_id, primary_id, secondary_id, offset};
}

struct RecordRow {
  std::string id, primary_id, secondary_id, snapshot_json, created_at, expires_at;
};

// Takes fingerprints of exactly the tables recorded right after the merge, so the two maps can be
// compared table by table.
std::map<std::string, std::string> current_fingerprints(database::ConnectionPool& pool, const SnapshotInfo& info,
                                                        const std::string& primary_id, const std::string& secondary_id) {
  std::vector<std::string> tables;
  for (const auto& [table, print] : info.after_merge) tables.push_back(table);
  auto connection = pool.acquire();
  return meeting_fingerprints(*connection, tables, primary_id, secondary_id);
}

}  // namespace

// Gives the end of the last part, the same sum merge_one uses as its offset, so a preview shows
// where the next meeting would begin.
double meeting_duration_for_merge(audio::FfmpegLocation& ffmpeg_at, database::Connection& connection, const std::string& meeting_id,
                                  const std::optional<fs::path>& folder) {
  auto parts = meeting_parts::load_recording_parts(connection, meeting_id);
  if (!parts.empty()) return parts.back().offset_seconds + parts.back().duration_seconds;
  // Measured as the merge measures part 1 before it appends behind it.
  return meeting_parts::first_part_length(ffmpeg_at, connection, meeting_id, folder);
}

// Lists the meetings in the order a merge would join them, oldest first with ties as given. An
// unknown id throws, so there is no partial list.
std::vector<PreviewItem> merge_preview(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                       const std::vector<std::string>& meeting_ids) {
  std::vector<PreviewItem> items;
  auto connection = pool.acquire();
  for (const auto& id : meeting_ids) {
    auto meeting = require_meeting(*connection, id);
    std::optional<fs::path> folder;
    if (is_directory(meeting.folder_path)) folder = fs::path(*meeting.folder_path);
    PreviewItem item{id, meeting.title, meeting.created_at, meeting_duration_for_merge(ffmpeg_at, *connection, id, folder), {}, false, false, false};
    auto project = connection->query(
        "SELECT p.name FROM project_meetings pm JOIN projects p ON p.id = pm.project_id WHERE pm.meeting_id = ?", id);
    // A meeting in no project leaves the name at its default; if several rows match, the first one
    // returned is used.
    if (project.step()) item.project_name = project.get<std::string>(0);
    item.has_audio = meeting.folder_path && audio::find_meeting_audio_file(fs::path(*meeting.folder_path)).has_value();
    // has_folder and has_recording differ when a path is stored but the directory is gone: the
    // first is false, the second true. merge_one makes the same distinction for the primary with
    // merge.noFolder and merge.noRecording.
    item.has_folder = is_directory(meeting.folder_path);
    item.has_recording = meeting.folder_path && !meeting.folder_path->empty();
    items.push_back(std::move(item));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const PreviewItem& a, const PreviewItem& b) { return a.created_at < b.created_at; });
  return items;
}

// Folds the list into its oldest meeting: for A, B, C it merges B into A, then C into A. Each step
// has its own merge record, and the result returned is that of the last. If C fails, B stays
// merged and can be undone on its own.
MergeResult merge_meetings(InterfaceLanguage language, audio::FfmpegLocation& ffmpeg_at,
                           database::ConnectionPool& pool, const std::vector<std::string>& meeting_ids,
                           const std::function<bool()>& recording, const std::optional<fs::path>& notes) {
  if (meeting_ids.size() < 2) throw MergeError("merge.needTwo");
  expire_old_merges(pool);
  auto ids = ordered_ids(pool, meeting_ids);
  MergeResult result;
  for (std::size_t i = 1; i < ids.size(); ++i) result = merge_one(language, ffmpeg_at, pool, ids.front(), ids[i], recording, notes);
  return result;
}

// Drops the snapshots of merges past their expiry and marks them so they can no longer be undone.
// The due rows are read into a list first, so the query is closed and its connection returned
// before the writes begin.
void expire_old_merges(database::ConnectionPool& pool) {
  auto now = database::now_time_stamp();
  std::vector<std::pair<std::string, std::string>> due;
  {
    auto connection = pool.acquire();
    auto rows = connection->query("SELECT id, snapshot_json FROM meeting_merges WHERE undone_at IS NULL AND expires_at < ?",
                                  now);
    while (rows.step()) due.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
  }
  for (const auto& [id, snapshot] : due) {
    std::vector<std::string> tables;
    // A snapshot that does not read leaves the table list empty. The merge is still purged with
    // that and marked, so one damaged record does not hold up the others or come back at every
    // call.
    try {
      tables = read_snapshot_info(snapshot).tables;
    } catch (const MergeError& error) {
      LOG_WARN(merge_records_log, "The snapshot of merge {} does not read; its tables are not listed: {}",
               id, error.what());
    }
    auto connection = pool.acquire();
    purge_merge_snapshot_rows(*connection, id, tables);
    // The word 'expired' takes the place of a time stamp. Being non-null, it hides the merge from
    // the "undone_at IS NULL" queries, while undo and the start-up work can still tell it from a
    // real undo. It is set after the purge, so a stop in between leaves the merge due for the next
    // call.
    connection->execute("UPDATE meeting_merges SET undone_at = 'expired' WHERE id = ?", id);
  }
}

// Answers the newest merge into this meeting that is neither undone nor expired, or nothing.
// Earlier merges into the same primary become reachable one at a time, as the newer ones are
// undone.
std::optional<MergeInfo> find_latest_merge(database::ConnectionPool& pool, const std::string& meeting_id) {
  expire_old_merges(pool);
  RecordRow record;
  // A meeting without stored part rows counts as having part 1 as its last.
  std::int64_t last_part = 1;
  bool secondary_exists = false;
  {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT id, primary_id, secondary_id, snapshot_json, created_at, expires_at FROM meeting_merges WHERE "
        "primary_id = ? AND undone_at IS NULL ORDER BY created_at DESC LIMIT 1",
        meeting_id);
    if (!row.step()) return std::nullopt;
    record = {row.get<std::string>(0), row.get<std::string>(1), row.get<std::string>(2),
              row.get<std::string>(3), row.get<std::string>(4), row.get<std::string>(5)};
  }
  auto snapshot = read_snapshot_info(record.snapshot_json);
  {
    auto connection = pool.acquire();
    auto parts = meeting_parts::load_recording_parts(*connection, meeting_id);
    if (!parts.empty()) last_part = parts.back().part_index;
    secondary_exists = connection->query("SELECT 1 FROM meetings WHERE id = ?", record.secondary_id).step();
  }
  // can_undo needs the secondary's row and an unchanged last part. If the snapshot recorded 2 and
  // the primary now ends at part 3, a recording was added behind the merge and the undo is
  // refused.
  MergeInfo info{record.id,         record.primary_id, record.secondary_id, snapshot.secondary_title,
                 record.created_at, record.expires_at, secondary_exists && last_part == snapshot.primary_last_part,
                 {}};
  // Changed content does not clear can_undo; it is listed separately so the user can accept losing
  // it.
  info.changed_since = changed_kinds(snapshot.after_merge,
                                     current_fingerprints(pool, snapshot, record.primary_id, record.secondary_id));
  return info;
}

// Compares the expiry itself instead of calling expire_old_merges, so a merge past its days but
// not yet marked also answers false, and nothing is written.
bool is_undoable_merge_secondary(database::ConnectionPool& pool, const std::string& meeting_id) {
  auto now = database::now_time_stamp();
  auto connection = pool.acquire();
  return connection
      ->query("SELECT 1 FROM meeting_merges WHERE secondary_id = ? AND undone_at IS NULL AND expires_at > ? LIMIT 1",
              meeting_id, now)
      .step();
}

// Takes back the newest merge of a primary and answers both meeting ids. All refusals come before
// the transaction. The files are touched only after the commit, so a failed database part leaves
// the folder matching the merge that is still stored.
std::vector<std::string> undo_meeting_merge(audio::FfmpegLocation& ffmpeg_at,
                        database::ConnectionPool& pool, const std::string& merge_id, bool accept_losing_changes,
                        const std::optional<fs::path>& notes) {
  std::string primary_id, secondary_id, snapshot_json, files_json;
  bool past_its_days = false;
  {
    auto connection = pool.acquire();
    // The time stamp is bound first because its placeholder stands in the column list, ahead of
    // the one for the id.
    auto row = connection->query(
        "SELECT primary_id, secondary_id, snapshot_json, files_created, undone_at, expires_at < ? FROM meeting_merges "
        "WHERE id = ?",
        database::now_time_stamp(), merge_id);
    if (!row.step()) throw MergeError("merge.missing");
    auto undone = row.get<std::optional<std::string>>(4);
    // Past its days (a page left open since): said as such, not as a change made since the merge.
    if (undone == "expired") throw MergeError("merge.expired");
    if (undone) throw MergeError("merge.alreadyUndone");
    past_its_days = row.get<std::int64_t>(5) != 0;
    primary_id = row.get<std::string>(0);
    secondary_id = row.get<std::string>(1);
    snapshot_json = row.get<std::string>(2);
    files_json = row.get<std::string>(3);
  }
  // Has to come before find_latest_merge, which would expire this merge itself and then not find
  // it, giving merge.notLatest instead of merge.expired.
  if (past_its_days) {
    expire_old_merges(pool);
    throw MergeError("merge.expired");
  }
  // Merges into one primary are undone newest first. Restoring an older snapshot would also wipe
  // out the rows a later merge had brought in.
  auto latest = find_latest_merge(pool, primary_id);
  if (!latest || latest->merge_id != merge_id) throw MergeError("merge.notLatest");
  // accept_losing_changes does not override this refusal; it covers only the changed content
  // checked next.
  if (!latest->can_undo) throw MergeError("merge.changedSince");
  if (!latest->changed_since.empty() && !accept_losing_changes)
    throw MergeError(fmt::format("merge.lostWork:{}", fmt::join(latest->changed_since, ",")));
  auto snapshot = read_snapshot_info(snapshot_json);
  std::vector<std::string> files;
  // The file list is parsed before anything is changed, so a damaged one stops the undo with both
  // database and folder untouched.
  try {
    files = parse_json(files_json).get<std::vector<std::string>>();
  } catch (const std::exception& error) {
    throw MergeError(error.what());
  }

  // Noted before the database part: a kill after it left the merge's copies, the combined audio
  // of both meetings and the appended translations in the first meeting's folder, while the
  // library had it without them (the combined audio still played the second meeting's recording).
  std::optional<fs::path> note;
  {
    auto connection = pool.acquire();
    if (auto primary = meeting_parts::load_meeting_folder_info(*connection, primary_id); primary && primary->folder_path)
      note = note_folder_work(notes, "undo", merge_id, primary_id, fs::path(*primary->folder_path), files,
                              snapshot.translations_backup);
  }
  try {
    auto connection = pool.acquire();
    // An immediate transaction takes SQLite's write lock at once, so no other writer can come
    // between the reads and the restoring writes.
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    for (const auto& table : snapshot.tables) {
      // An older merge's snapshot may hold the project's chain too: it is left as it stands all the same.
      if (table == "meetings" || kept_through_undo(table) || !table_exists(*connection, table)) continue;
      std::string columns;
      // One column list serves both the INSERT and the SELECT, so values are matched by name even
      // if the table and its shadow order their columns differently.
      for (const auto& column : snapshot_common_columns(*connection, table)) {
        if (!columns.empty()) columns.append(", ");
        columns.append(quote_identifier(column));
      }
      auto quoted = quote_identifier(table);
      // Clears the rows of both meetings first, including those added since the merge. Otherwise
      // the restored rows would stand beside them or collide on their keys.
      connection->execute(fmt::format("DELETE FROM {} WHERE meeting_id IN (?, ?)", quoted), primary_id, secondary_id);
      connection->execute(fmt::format("INSERT INTO {} ({}) SELECT {} FROM {} WHERE merge_id = ?", quoted, columns, columns,
                                      quote_identifier(shadow_table_name(table))),
                          merge_id);
    }
    std::vector<std::string> assignments;
    auto shadow = quote_identifier(shadow_table_name("meetings"));
    // The rows in meetings are updated in place, not deleted and inserted again, because the
    // columns in kept_meeting_columns must keep their present values.
    for (const auto& column : snapshot_common_columns(*connection, "meetings")) {
      if (kept_meeting_columns.contains(column)) continue;
      auto quoted = quote_identifier(column);
      // The placeholders are numbered by position, with the size read before the push. For 3
      // columns the merge id is ?1 to ?3, the primary ?4 and the secondary ?5; the binds below
      // follow the same count.
      assignments.push_back(
          fmt::format("{} = (SELECT s.{} FROM {} s WHERE s.merge_id = ?{} AND s.id = meetings.id)", quoted, quoted, shadow,
                      assignments.size() + 1));
    }
    auto update = connection->prepare(fmt::format("UPDATE meetings SET {} WHERE id IN (?{}, ?{})",
                                                  fmt::join(assignments, ", "), assignments.size() + 1,
                                                  assignments.size() + 2));
    for (std::size_t i = 0; i < assignments.size(); ++i) update.bind(static_cast<int>(i + 1), merge_id);
    update.bind(static_cast<int>(assignments.size() + 1), primary_id);
    update.bind(static_cast<int>(assignments.size() + 2), secondary_id);
    update.run();
    // Threads started on the primary since the merge stay with it.
    if (!snapshot.moved_ask_threads.empty() && table_exists(*connection, "ask_threads"))
      for (const auto& thread : snapshot.moved_ask_threads)
        connection->execute("UPDATE ask_threads SET scope = ? WHERE id = ? AND scope = ?", secondary_id, thread,
                            primary_id);
    // The restore left the sharing columns alone, so the returning secondary is narrowed here to
    // what the primary allows as well.
    combine_meeting_sharing(*connection, secondary_id, primary_id);
    // OR IGNORE, since a meeting may already be marked; a second mark must not fail the undo.
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", primary_id);
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", secondary_id);
    // Purged after the rows were copied back and inside the same transaction: a rollback keeps the
    // snapshot for another try.
    purge_merge_snapshot_rows(*connection, merge_id, snapshot.tables);
    connection->execute("UPDATE meeting_merges SET undone_at = ? WHERE id = ?",
                        database::now_time_stamp(), merge_id);
    transaction.commit();
  } catch (...) {
    // No file has been touched yet, so there is nothing to put back and the note can go.
    drop_note(note);
    throw;
  }

  std::optional<meeting_parts::MeetingFolderInfo> primary;
  {
    auto connection = pool.acquire();
    primary = meeting_parts::load_meeting_folder_info(*connection, primary_id);
  }
  if (primary && primary->folder_path) {
    fs::path folder(*primary->folder_path);
    // The copies go first, then the combined audio is rebuilt from the parts the restored database
    // lists.
    take_back_files(folder, files, snapshot.translations_backup);
    follow_parts(ffmpeg_at, pool, primary_id, folder);
  }
  drop_note(note);
  LOG_INFO(merge_records_log, "Merge undone");
  return {primary_id, secondary_id};
}

// Goes through the notes left by a process that stopped during folder work and answers how many it
// found, damaged ones included.
std::size_t finish_cut_off_merge_work(audio::FfmpegLocation& ffmpeg_at, database::ConnectionPool& pool,
                                      const fs::path& notes) {
  std::vector<fs::path> found;
  std::error_code error;
  // A missing notes folder sets the error, the loop does not run and the answer is 0.
  for (fs::directory_iterator listing(notes, error), end; !error && listing != end; listing.increment(error))
    if (listing->path().extension() == ".json" && !listing->path().filename().string().starts_with("."))
      found.push_back(listing->path());
  // Directory order is unspecified; sorting makes the order of the work repeatable.
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    Json note;
    try {
      note = parse_json(platform::read_whole_file(path).value_or(""));
      auto kind = note.at("kind").get<std::string>();
      auto merge_id = note.at("mergeId").get<std::string>();
      auto primary_id = note.at("primaryId").get<std::string>();
      fs::path folder(note.at("folder").get<std::string>());
      auto files = note.at("files").get<std::vector<std::string>>();
      std::optional<std::string> backup;
      if (note.at("translationsBackup").is_string()) backup = note["translationsBackup"].get<std::string>();
      std::optional<std::optional<std::string>> undone;  // none: no record of the merge
      {
        auto connection = pool.acquire();
        auto row = connection->query("SELECT undone_at FROM meeting_merges WHERE id = ?", merge_id);
        if (row.step()) undone = row.get<std::optional<std::string>>(0);
      }
      // The record decides. A merge note with no record means the copies are taken back; with
      // undone_at null the merge was stored and only the combined audio is redone. An undo note
      // with a time stamp means the files still have to go. An undo note with null means the
      // transaction did not commit, so the files stay, and 'expired' likewise leads to no action.
      bool stored_merge = undone.has_value() && !undone->has_value();
      bool undo_done = undone.has_value() && undone->has_value() && **undone != "expired";
      if (kind == "merge" && !undone) {
        take_back_files(folder, files, backup);
        LOG_WARN(merge_records_log, "A merge cut off before it was stored: its {} file(s) were taken back", files.size());
      } else if (kind == "undo" && undo_done) {
        take_back_files(folder, files, backup);
        follow_parts(ffmpeg_at, pool, primary_id, folder);
        LOG_WARN(merge_records_log, "An undone merge cut off in its files: its {} file(s) were taken out", files.size());
      } else if (kind == "merge" && stored_merge) {
        follow_parts(ffmpeg_at, pool, primary_id, folder);
      }
    } catch (const std::exception& failure) {
      // A damaged note is dropped: nothing it names can be told apart from the meeting's own files.
      LOG_WARN(merge_records_log, "The note {} of a merge's files is not taken up: {}", path.string(), failure.what());
    }
    // Removed after the work whatever the outcome, so a note is not acted on at every start. If
    // the process stops before this, the same steps run again and files already gone are passed
    // over.
    platform::remove_file_quietly(path);
  }
  return found.size();
}

}  // namespace tovrinax::meeting_merge
