#include "meeting_merge/merge_core.hpp"

#include "cloud/share.hpp"
#include "core/log.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "meeting_merge/snapshot.hpp"
#include "meeting_parts/parts.hpp"
#include "meeting_search/unicode_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace tovrinax::meeting_merge {
namespace {

constexpr std::string_view merge_core_log = "app_lib::meeting_parts::merge";

enum class Rule { dedicated, move, keep_primary, drop_both, leave };

// What the move phase does with each table that holds meeting rows; a table not named is moved.
const std::map<std::string, Rule, std::less<>>& merge_table_rules() {
  using enum Rule;
  static const std::map<std::string, Rule, std::less<>> rules = {
      {"transcripts", dedicated},
      {"speakers", dedicated},
      {"summary_processes", dedicated},
      {"meeting_copilot", dedicated},
      {"meeting_notes", dedicated},
      {"recording_parts", dedicated},
      {"transcript_trash", dedicated},
      {"rejected_suggestions", dedicated},
      {"recipe_runs", move},
      {"transcript_edits", move},
      {"transcript_corrections", move},
      {"summary_translations", move},
      {"meeting_tags", move},
      {"classification_feedback", move},
      {"meeting_usage", move},
      {"meeting_prior_summaries", move},
      {"meeting_participants", move},
      {"action_items", move},
      {"bookmarks", move},
      {"clips", leave},
      {"project_meetings", keep_primary},
      {"meeting_calendar_links", keep_primary},
      {"meeting_classification", keep_primary},
      {"diarization_runs", keep_primary},
      {"meeting_notes_enrichment", keep_primary},
      {"transcript_chunks", drop_both},
      {"glossary_meeting_state", drop_both},
      {"search_chunks", leave},
      {"search_dirty", leave},
      {"search_taken", leave},
      {"project_versions", leave},
      {"watch_imports", leave},
  };
  return rules;
}

Rule rule_of(const std::string& table) {
  auto found = merge_table_rules().find(table);
  return found == merge_table_rules().end() ? Rule::move : found->second;
}

std::vector<SpeakerRef> read_speakers(database::Connection& connection, const std::string& meeting_id) {
  std::vector<SpeakerRef> speakers;
  auto rows =
      connection.query("SELECT speaker_key, voiceprint_id, display_name FROM speakers WHERE meeting_id = ?", meeting_id);
  while (rows.step())
    speakers.push_back({rows.get<std::string>(0), rows.get<std::optional<std::string>>(1),
                        rows.get<std::optional<std::string>>(2)});
  return speakers;
}

// Adds to `speakers` each key the query (of one meeting's id) gives that none of them has.
void add_keys(database::Connection& connection, const char* keys_sql, const std::string& meeting_id,
              std::vector<SpeakerRef>& speakers) {
  auto rows = connection.query(keys_sql, meeting_id);
  while (rows.step()) {
    auto key = rows.get<std::string>(0);
    bool known = std::any_of(speakers.begin(), speakers.end(), [&](const SpeakerRef& s) { return s.key == key; });
    if (!known) speakers.push_back({key, std::nullopt});
  }
}

// The keys of the meeting's lines.
constexpr const char* line_keys_sql =
    "SELECT DISTINCT speaker FROM transcripts WHERE meeting_id = ? AND speaker IS NOT NULL";
// The keys of the lines in the trash, which come back under them: a key only a trashed line has is
// given its place in the primary as the others are, and a primary's such key is not given again.
constexpr const char* trashed_line_keys_sql =
    "SELECT DISTINCT json_extract(row_json, '$.speaker') FROM transcript_trash WHERE meeting_id = ? AND (CASE WHEN "
    "json_valid(row_json) THEN json_type(row_json, '$.speaker') END) = 'text'";

std::optional<Json> read_copilot(database::Connection& connection, const std::string& meeting_id) {
  auto row = connection.query("SELECT data_json FROM meeting_copilot WHERE meeting_id = ?", meeting_id);
  if (!row.step()) return std::nullopt;
  try {
    Json value = parse_json(row.get<std::string>(0));
    if (value.is_object()) return value;
  } catch (const RecordError& error) {
    LOG_WARN(merge_core_log, "The copilot record of meeting {} does not read and is left out: {}",
             meeting_id, error.what());
  }
  return std::nullopt;
}

// The user's note lines of a `meeting_notes` row: the stored list, else the Markdown's lines.
std::optional<Json> note_lines(database::Connection& connection, const std::string& meeting_id) {
  auto row = connection.query("SELECT notes_markdown, notes_json FROM meeting_notes WHERE meeting_id = ?", meeting_id);
  if (!row.step()) return std::nullopt;
  auto markdown = row.get<std::optional<std::string>>(0);
  if (auto stored = row.get<std::optional<std::string>>(1)) {
    try {
      Json lines = parse_json(*stored);
      bool valid = lines.is_array() && std::all_of(lines.begin(), lines.end(), [](const Json& line) {
                     return line.is_object() && line.contains("text") && line["text"].is_string();
                   });
      if (valid) return lines;
    } catch (const RecordError& error) {
      LOG_WARN(merge_core_log, "The stored note lines do not read; the Markdown text is used: {}", error.what());
    }
  }
  if (!markdown) return std::nullopt;
  Json lines = Json::array();
  std::string_view rest = *markdown;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    auto line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(Json{{"text", std::string(line)}, {"time_sec", nullptr}});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

std::int64_t offset_milliseconds(double offset) {
  if (std::isnan(offset)) return 0;
  double ms = std::round(offset * 1000.0);
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);
}

// Addresses that do not read count as no one, as the sharing page reads them: the merged meeting
// is then shared with fewer people, never more, and an unreadable list cannot stop the merge.
ShareState read_share_state(database::Connection& connection, const std::string& meeting_id) {
  auto row = connection.query("SELECT share_level, share_emails FROM meetings WHERE id = ?", meeting_id);
  if (!row.step()) throw MergeError("merge.missing");
  return {row.get<std::int64_t>(0), cloud::read_share_emails(row.get<std::optional<std::string>>(1))};
}

// A trashed line of the secondary comes back from its saved row, so that row is moved as its line
// would have been: onto the primary's timeline, into its new part and under the speaker key its
// speaker has in the primary. Left as it was, a restore after the merge put the line at its old
// time into the primary's first part, among the primary's lines, and under the primary's speaker
// of the old key (another person). A saved row that does not read is left for the restore to report.
void move_trashed_rows(database::Connection& connection, const std::string& secondary_id,
                       const std::map<std::string, std::string>& speaker_map, double offset, std::int64_t part_shift) {
  std::vector<std::pair<std::int64_t, std::string>> moved;
  {
    auto rows = connection.query("SELECT id, row_json FROM transcript_trash WHERE meeting_id = ?", secondary_id);
    while (rows.step()) {
      Json row;
      try {
        row = parse_json(rows.get<std::string>(1));
      } catch (const RecordError&) {
        continue;
      }
      if (!row.is_object()) continue;
      for (const char* time : {"audio_start_time", "audio_end_time"})
        if (auto found = row.find(time); found != row.end() && found->is_number())
          *found = found->get<double>() + offset;
      if (auto part = row.find("part_index"); part != row.end() && (part->is_null() || part->is_number_integer()))
        *part = (part->is_null() ? 1 : part->get<std::int64_t>()) + part_shift;
      if (auto speaker = row.find("speaker"); speaker != row.end() && speaker->is_string()) {
        auto from = speaker->get<std::string>();
        if (auto to = speaker_map.find(from); to != speaker_map.end()) {
          *speaker = to->second;
          // As the lines in the table: a side's own key sent to one of its voices keeps the side.
          auto origin = row.find("speaker_origin");
          if (from.find(':') == std::string::npos && to->second.find(':') != std::string::npos && origin != row.end() &&
              origin->is_null())
            *origin = from;
        }
      }
      moved.emplace_back(rows.get<std::int64_t>(0), write_json(row));
    }
  }
  for (const auto& [id, row] : moved) connection.execute("UPDATE transcript_trash SET row_json = ? WHERE id = ?", row, id);
}

}  // namespace

std::map<std::string, std::string> remap_merge_speakers(database::Connection& connection, const std::string& primary_id,
                                                        const std::string& secondary_id) {
  auto primary = read_speakers(connection, primary_id);
  auto secondary = read_speakers(connection, secondary_id);
  for (const char* keys_sql : {line_keys_sql, trashed_line_keys_sql}) {
    add_keys(connection, keys_sql, secondary_id, secondary);
    add_keys(connection, keys_sql, primary_id, primary);
  }
  auto map = build_speaker_map(primary, secondary);

  // Two passes through temporary keys, so a new key that is another speaker's present key never
  // meets it. Two speakers sent to one key (one voiceprint) become one row: the later is dropped.
  for (const auto& [from, to] : map) {
    auto temporary = fmt::format("\x01merge:{}", to);
    connection.execute("UPDATE transcripts SET speaker = ? WHERE meeting_id = ? AND speaker = ?", temporary,
                       secondary_id, from);
    // A line of a side's own key ("system") that goes to one of the side's voices ("system:2")
    // keeps that side as its origin, as the speaker analysis writes its lines: a later analysis
    // takes it in with the side's other lines instead of leaving it under a number it gives anew.
    if (from.find(':') == std::string::npos && to.find(':') != std::string::npos)
      connection.execute("UPDATE transcripts SET speaker_origin = ? WHERE meeting_id = ? AND speaker = ? AND "
                         "speaker_origin IS NULL",
                         from, secondary_id, temporary);
    connection.execute("UPDATE OR IGNORE rejected_suggestions SET speaker_key = ? WHERE meeting_id = ? AND speaker_key = ?",
                       temporary, secondary_id, from);
    connection.execute("DELETE FROM rejected_suggestions WHERE meeting_id = ? AND speaker_key = ?", secondary_id, from);
    connection.execute("UPDATE OR IGNORE speakers SET speaker_key = ? WHERE meeting_id = ? AND speaker_key = ?",
                       temporary, secondary_id, from);
    connection.execute("DELETE FROM speakers WHERE meeting_id = ? AND speaker_key = ?", secondary_id, from);
  }
  const std::string pattern = "\x01merge:%";
  connection.execute("UPDATE transcripts SET speaker = substr(speaker, 8) WHERE meeting_id = ? AND speaker LIKE ?",
                     secondary_id, pattern);
  connection.execute(
      "UPDATE rejected_suggestions SET speaker_key = substr(speaker_key, 8) WHERE meeting_id = ? AND speaker_key LIKE ?",
      secondary_id, pattern);
  connection.execute("UPDATE speakers SET speaker_key = substr(speaker_key, 8) WHERE meeting_id = ? AND speaker_key LIKE ?",
                     secondary_id, pattern);

  connection.execute(
      "UPDATE speakers SET display_name = (SELECT s.display_name FROM speakers s WHERE s.meeting_id = ? AND "
      "s.speaker_key = speakers.speaker_key) WHERE meeting_id = ? AND display_name IS NULL",
      secondary_id, primary_id);
  connection.execute("UPDATE OR IGNORE speakers SET meeting_id = ? WHERE meeting_id = ?", primary_id, secondary_id);
  connection.execute("DELETE FROM speakers WHERE meeting_id = ?", secondary_id);
  connection.execute("UPDATE OR IGNORE rejected_suggestions SET meeting_id = ? WHERE meeting_id = ?", primary_id,
                     secondary_id);
  connection.execute("DELETE FROM rejected_suggestions WHERE meeting_id = ?", secondary_id);
  return map;
}

void combine_meeting_sharing(database::Connection& connection, const std::string& target_id,
                             const std::string& other_id) {
  auto mine = read_share_state(connection, target_id);
  auto theirs = read_share_state(connection, other_id);
  auto combined = combine_share_states(mine, theirs);
  if (combined == mine) return;
  try {
    connection.execute("UPDATE meetings SET share_level = ?, share_emails = ? WHERE id = ?", combined.level,
                       Json(combined.emails).dump(), target_id);
  } catch (const database::DatabaseError&) {
    throw MergeError("share.storage");
  }
  // The narrowed setting waits for the sharing sync like any changed one: with its old synced_at
  // the sync would take it as in step and the online copy would stay open to more people.
  connection.execute("UPDATE meetings SET share_confirmed = 0, synced_at = NULL WHERE id = ?", target_id);
}

void merge_meeting_into_primary(database::ConnectionPool& pool, const MergeCall& call) {
  const auto& primary = call.primary_id;
  const auto& secondary = call.secondary_id;
  auto connection = pool.acquire();
  database::Transaction transaction(*connection, database::Transaction::Begin::immediate);

  auto tables = meeting_tables(*connection);
  for (const auto& table : tables) {
    if (!merge_table_rules().contains(table)) {
      LOG_WARN(merge_core_log, "merge: table {} has no merge rule; its rows are moved to the primary meeting", table);
      break;
    }
  }
  auto snapshot_tables = tables;
  std::erase_if(snapshot_tables, [](const std::string& table) { return kept_through_undo(table); });
  snapshot_tables.emplace_back("meetings");
  const MergeSnapshotKeys snapshot_keys{.merge_id = call.merge_id, .primary_id = primary, .secondary_id = secondary};
  for (const auto& table : snapshot_tables) snapshot_table(*connection, table, snapshot_keys);

  auto now_time = database::utc_now();
  auto now = database::format_time_stamp(now_time);

  auto speaker_map = remap_merge_speakers(*connection, primary, secondary);

  std::int64_t first_new = call.new_parts.empty() ? 2 : call.new_parts.front().part_index;
  std::int64_t first_old = call.secondary_parts.empty() ? 1 : call.secondary_parts.front().part_index;
  connection->execute(
      "UPDATE transcripts SET meeting_id = ?, audio_start_time = audio_start_time + ?, audio_end_time = "
      "audio_end_time + ?, part_index = COALESCE(part_index, 1) + ?, updated_at = ? WHERE meeting_id = ?",
      primary, call.offset, call.offset, first_new - first_old, now, secondary);
  move_trashed_rows(*connection, secondary, speaker_map, call.offset, first_new - first_old);
  connection->execute(
      "UPDATE transcript_trash SET meeting_id = ?, audio_start_time = audio_start_time + ? WHERE meeting_id = ?", primary,
      call.offset, secondary);

  connection->execute("DELETE FROM recording_parts WHERE meeting_id = ?", secondary);
  for (const auto& part : call.new_parts)
    connection->execute(
        "INSERT INTO recording_parts (meeting_id, part_index, audio_file, sources_file, offset_seconds, "
        "duration_seconds, started_at, origin, source_meeting_id, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'merge', ?, ?)",
        primary, static_cast<std::int64_t>(part.part_index), part.audio_file, part.sources_file, part.offset_seconds,
        part.duration_seconds, part.started_at, secondary, now);

  std::string primary_title;
  {
    auto row = connection->query("SELECT title FROM meetings WHERE id = ?", primary);
    if (!row.step()) throw database::DatabaseError::row_not_found();
    primary_title = row.get<std::string>(0);
  }
  meeting_parts::keep_prior_summary(*connection, {.read_meeting = primary,
                                                  .target_meeting = primary,
                                                  .reason = "merge",
                                                  .source_meeting_id = primary,
                                                  .source_title = primary_title});
  meeting_parts::keep_prior_summary(*connection, {.read_meeting = secondary,
                                                  .target_meeting = primary,
                                                  .reason = "merge",
                                                  .source_meeting_id = secondary,
                                                  .source_title = call.secondary_title});
  connection->execute("DELETE FROM summary_processes WHERE meeting_id = ?", secondary);

  const std::string separator = fmt::format("— {} —", call.secondary_title);
  if (auto theirs = read_copilot(*connection, secondary)) {
    Json base = read_copilot(*connection, primary)
                    .value_or(Json{{"version", 1}, {"sessionId", ""}, {"meetingId", primary}});
    base["myNotes"] = Json::array();
    (*theirs)["myNotes"] = Json::array();
    merge_meeting_content_with_offset(base, *theirs, call.offset, std::nullopt);
    base["meetingId"] = primary;
    connection->execute(
        "INSERT INTO meeting_copilot (meeting_id, data_json, updated_at) VALUES (?, ?, ?) ON CONFLICT(meeting_id) DO "
        "UPDATE SET data_json = excluded.data_json, updated_at = excluded.updated_at",
        primary, write_json(base), database::now_time_stamp());
    connection->execute("DELETE FROM meeting_copilot WHERE meeting_id = ?", secondary);
  }

  auto primary_lines = note_lines(*connection, primary);
  if (auto theirs = note_lines(*connection, secondary)) {
    Json joined = merge_my_notes(primary_lines.value_or(Json::array()), *theirs, call.offset, separator);
    std::size_t last = 0;
    for (std::size_t i = 0; i < joined.size(); ++i)
      if (!meeting_search::is_blank(joined[i].value("text", ""))) last = i + 1;
    std::string markdown;
    for (std::size_t i = 0; i < last; ++i) {
      if (i > 0) markdown.push_back('\n');
      markdown.append(joined[i].value("text", ""));
    }
    auto stamp = database::now_time_stamp();
    connection->execute(
        "INSERT INTO meeting_notes (meeting_id, notes_markdown, notes_json, created_at, updated_at) VALUES (?, ?, ?, ?, "
        "?) ON CONFLICT(meeting_id) DO UPDATE SET notes_markdown = excluded.notes_markdown, notes_json = "
        "excluded.notes_json, updated_at = excluded.updated_at",
        primary, markdown, write_json(joined), stamp, stamp);
    connection->execute("DELETE FROM meeting_notes WHERE meeting_id = ?", secondary);
  }

  auto shift = offset_milliseconds(call.offset);
  connection->execute(
      "UPDATE bookmarks SET start_ms = start_ms + ?, end_ms = CASE WHEN end_ms IS NULL THEN NULL ELSE end_ms + ? END "
      "WHERE meeting_id = ?",
      shift, shift, secondary);

  for (const auto& table : tables) {
    auto quoted = quote_identifier(table);
    switch (rule_of(table)) {
      case Rule::dedicated:
      case Rule::leave: break;
      case Rule::move:
        connection->execute(fmt::format("UPDATE OR IGNORE {} SET meeting_id = ? WHERE meeting_id = ?", quoted), primary,
                            secondary);
        connection->execute(fmt::format("DELETE FROM {} WHERE meeting_id = ?", quoted), secondary);
        break;
      case Rule::keep_primary: {
        bool has = connection->query(fmt::format("SELECT 1 FROM {} WHERE meeting_id = ? LIMIT 1", quoted), primary).step();
        if (!has)
          connection->execute(fmt::format("UPDATE {} SET meeting_id = ? WHERE meeting_id = ?", quoted), primary, secondary);
        connection->execute(fmt::format("DELETE FROM {} WHERE meeting_id = ?", quoted), secondary);
        break;
      }
      case Rule::drop_both:
        connection->execute(fmt::format("DELETE FROM {} WHERE meeting_id IN (?, ?)", quoted), primary, secondary);
        break;
    }
  }

  // The questions asked of the secondary alone follow its lines into the primary, as its to-dos
  // and bookmarks do; a purge of the primary then takes them too, and the undo gives them back.
  std::vector<std::string> moved_threads;
  if (table_exists(*connection, "ask_threads")) {
    auto rows = connection->query("SELECT id FROM ask_threads WHERE scope = ? ORDER BY rowid",
                                  secondary);
    while (rows.step()) moved_threads.push_back(rows.get<std::string>(0));
    connection->execute("UPDATE ask_threads SET scope = ? WHERE scope = ?", primary, secondary);
  }

  connection->execute("UPDATE meetings SET deleted_at = ?, trashed_project_id = NULL, updated_at = ? WHERE id = ?", now,
                      now, secondary);
  connection->execute("UPDATE meetings SET updated_at = ? WHERE id = ?", now, primary);
  combine_meeting_sharing(*connection, primary, secondary);
  connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", primary);
  connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", secondary);

  SnapshotInfo info;
  info.tables = snapshot_tables;
  info.offset_seconds = call.offset;
  info.sequence_base = call.sequence_base;
  info.primary_last_part = call.new_parts.empty() ? 1 : call.new_parts.back().part_index;
  info.secondary_title = call.secondary_title;
  info.speaker_map = std::move(speaker_map);
  info.translations_backup = call.translations_backup;
  info.after_merge = meeting_fingerprints(*connection, snapshot_tables, primary, secondary);
  info.moved_ask_threads = std::move(moved_threads);
  connection->execute(
      "INSERT INTO meeting_merges (id, primary_id, secondary_id, snapshot_json, files_created, created_at, expires_at, "
      "undone_at) VALUES (?, ?, ?, ?, ?, ?, ?, NULL)",
      call.merge_id, primary, secondary, write_snapshot_info(info), write_json(Json(call.files_created)), now,
      database::format_time_stamp(now_time + std::chrono::seconds(2'592'000)));
  transaction.commit();
}

}  // namespace tovrinax::meeting_merge
