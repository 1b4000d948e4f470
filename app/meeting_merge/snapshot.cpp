/*
 * Copies the rows of two meetings into shadow tables, writes and reads the JSON record that
 * describes a merge, and fingerprints rows so that later changes can be named by kind.
 * meeting_tables finds the tables that hold rows of a meeting, snapshot_table copies from one of
 * them under a merge id, and purge_merge_snapshot_rows deletes those copies again.
 * meeting_fingerprints yields one hash per table, and changed_kinds compares two such maps. The
 * functions keep no state between calls: what lasts is in the database and in the record text.
 */
#include "meeting_merge/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace tovrinax::meeting_merge {
namespace {

// Joins the quoted names for use in SQL: id and title give "id", "title". No columns give an empty
// string, which is not valid after the comma in snapshot_table's INSERT.
std::string column_list(const std::vector<std::string>& columns) {
  std::string list;
  for (const auto& column : columns) {
    if (!list.empty()) list.append(", ");
    list.append(quote_identifier(column));
  }
  return list;
}

// Logs that triggers write as other tables change, numbered by a sequence readers follow: neither
// copied nor moved, since putting old rows back would hand out old numbers again and hide the change.
const std::set<std::string, std::less<>> change_logs = {"duration_changes"};

// Tables that are rebuilt from the others or only mark work to do: a change there is no user's work.
const std::set<std::string, std::less<>> derived_tables = {"search_chunks", "search_dirty", "search_taken",
                                                           "transcript_chunks", "glossary_meeting_state"};
// A project version names the meeting it was made from but belongs to the project's chain: its old
// rows put back beside the newer versions of the project's other meetings would make a chain
// that leaves the restored meeting out and still reads as up to date.
const std::set<std::string, std::less<>> undo_keeps = {"project_versions"};

// Columns of "meetings" that change without the user touching the meeting, or that an undo keeps.
const std::set<std::string, std::less<>> unwatched_meeting_columns = {
    "updated_at",   "synced_at",    "share_link",      "share_level",       "share_issue",       "share_emails",
    "server_owner", "server_emails", "share_confirmed", "server_meeting_id", "share_link_expires"};

// Groups tables under the kind names that changed_kinds returns. A new kind must also go into the
// ordered list there, or its changes are dropped without notice.
const std::vector<std::pair<std::string_view, std::set<std::string, std::less<>>>> kinds = {
    {"speakers", {"speakers", "rejected_suggestions"}},
    {"summary", {"summary_processes", "summary_translations", "meeting_prior_summaries", "recipe_runs", "action_items"}},
    {"transcript", {"transcripts", "transcript_trash", "transcript_edits", "transcript_corrections"}},
    {"notes", {"meeting_notes", "meeting_copilot", "bookmarks"}},
    {"details",
     {"meetings", "meeting_tags", "project_meetings", "meeting_participants", "meeting_calendar_links",
      "meeting_classification", "classification_feedback"}},
};

// The returned view points into kinds or at a literal, both of which last as long as the program,
// so callers may keep it without copying.
std::string_view kind_of(std::string_view table) {
  for (const auto& [kind, tables] : kinds)
    if (tables.contains(table)) return kind;
  return "other";
}

// 64-bit FNV-1a: stable across builds, enough to see that rows changed.
struct Fnv {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void add(std::string_view bytes) {
    for (unsigned char c : bytes) value = (value ^ c) * 0x100000001b3ull;
  }
};

// Writes a row as tagged values so that different rows cannot read alike: integer 5 is I5|, text
// "5" is T1:5|, empty text is T0:| and null is N|. The byte length before text and blobs keeps a |
// inside a value from passing for a separator. The watched list needs one entry for each column of
// the row.
std::string row_text(database::Statement& row, const std::vector<bool>& watched) {
  std::string text;
  for (int i = 0; i < row.column_count(); ++i) {
    if (!watched[static_cast<std::size_t>(i)]) continue;
    switch (row.column_type(i)) {
      case database::ValueType::null: text.append("N|"); break;
      case database::ValueType::integer: text.append(fmt::format("I{}|", row.get<std::int64_t>(i))); break;
      case database::ValueType::real: text.append(fmt::format("R{}|", row.get<double>(i))); break;
      case database::ValueType::text: {
        auto value = row.get<std::string>(i);
        text.append(fmt::format("T{}:", value.size())).append(value).append("|");
        break;
      }
      case database::ValueType::blob: {
        auto value = row.get<database::Blob>(i);
        text.append(fmt::format("B{}:", value.size())).append(value.begin(), value.end()).append("|");
        break;
      }
    }
  }
  return text;
}

}  // namespace

// Table and column names cannot be bound as parameters, so they go into the SQL text through here.
// A quote inside a name is doubled: a"b becomes "a""b".
std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string shadow_table_name(std::string_view table) { return std::string(shadow_prefix).append(table); }

std::vector<std::string> table_column_names(database::Connection& connection, const std::string& table) {
  std::vector<std::string> names;
  auto rows = connection.query("SELECT name FROM pragma_table_info(?)", table);
  while (rows.step()) names.push_back(rows.get<std::string>(0));
  return names;
}

// Columns found in both the table and its shadow, in the order of the live table. The shadow must
// exist first, otherwise the result is empty.
std::vector<std::string> snapshot_common_columns(database::Connection& connection, const std::string& table) {
  auto shadow = table_column_names(connection, shadow_table_name(table));
  std::vector<std::string> common;
  for (auto& name : table_column_names(connection, table))
    if (std::find(shadow.begin(), shadow.end(), name) != shadow.end()) common.push_back(std::move(name));
  return common;
}

bool table_exists(database::Connection& connection, const std::string& table) {
  auto row = connection.query("SELECT name FROM sqlite_master WHERE type='table' AND name = ?", table);
  return row.step();
}

std::vector<std::string> meeting_tables(database::Connection& connection) {
  std::vector<std::pair<std::string, std::string>> candidates;
  {
    // The block ends this statement before the loop below runs a query of its own for each
    // candidate.
    auto rows = connection.query(
        "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT LIKE "
        "'_schema_migrations%' AND name NOT LIKE 'mergesnap__%' ORDER BY name");
    while (rows.step())
      candidates.emplace_back(rows.get<std::string>(0), rows.get<std::optional<std::string>>(1).value_or(""));
  }
  std::vector<std::string> tables;
  for (auto& [name, sql] : candidates) {
    std::string upper = sql;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.find("VIRTUAL TABLE") != std::string::npos || change_logs.contains(name)) continue;
    // Having a meeting_id column is the whole test, so a new table with one is picked up without
    // being listed here.
    auto columns = table_column_names(connection, name);
    if (std::find(columns.begin(), columns.end(), "meeting_id") != columns.end()) tables.push_back(std::move(name));
  }
  return tables;
}

bool kept_through_undo(std::string_view table) { return undo_keeps.contains(table); }

void snapshot_table(database::Connection& connection, const std::string& table, const MergeSnapshotKeys& keys) {
  auto shadow = quote_identifier(shadow_table_name(table));
  // WHERE 0 copies the column names but no rows. A table made this way takes over no primary key
  // or unique constraint, so the same row can be held under several merge ids.
  connection.execute(fmt::format("CREATE TABLE IF NOT EXISTS {} AS SELECT '' AS merge_id, * FROM {} WHERE 0", shadow,
                                 quote_identifier(table)));
  // The shadow may date from an earlier merge, when the table had other columns. Naming the shared
  // ones keeps the INSERT valid and each value in its own column.
  auto columns = column_list(snapshot_common_columns(connection, table));
  const char* key = table == "meetings" ? "id" : "meeting_id";
  // Nothing here prevents duplicates: a second call with the same merge id adds the same rows
  // again.
  connection.execute(fmt::format("INSERT INTO {} (merge_id, {}) SELECT ?, {} FROM {} WHERE {} IN (?, ?)", shadow,
                                 columns, columns, quote_identifier(table), key),
                     keys.merge_id, keys.primary_id, keys.secondary_id);
}

void purge_merge_snapshot_rows(database::Connection& connection, const std::string& merge_id,
                               const std::vector<std::string>& tables) {
  // Rows of other merges stay, and so does the shadow table itself, even when it ends up empty.
  for (const auto& table : tables) {
    auto shadow = shadow_table_name(table);
    if (!table_exists(connection, shadow)) continue;
    connection.execute(fmt::format("DELETE FROM {} WHERE merge_id = ?", quote_identifier(shadow)), merge_id);
  }
}

std::string write_snapshot_info(const SnapshotInfo& info) {
  Json speaker_map = Json::object();
  for (const auto& [from, to] : info.speaker_map) speaker_map[from] = to;
  Json after = Json::object();
  for (const auto& [table, print] : info.after_merge) after[table] = print;
  Json value = Json::object();
  value["tables"] = info.tables;
  // JSON has no NaN or infinity, so an offset that is not finite is stored as null, which
  // read_snapshot_info turns back into NaN.
  value["offsetSeconds"] = std::isfinite(info.offset_seconds) ? Json(info.offset_seconds) : Json(nullptr);
  value["sequenceBase"] = info.sequence_base;
  value["primaryLastPart"] = info.primary_last_part;
  value["secondaryTitle"] = info.secondary_title;
  value["speakerMap"] = std::move(speaker_map);
  value["translationsBackup"] = info.translations_backup ? Json(*info.translations_backup) : Json(nullptr);
  value["afterMerge"] = std::move(after);
  value["movedAskThreads"] = info.moved_ask_threads;
  return write_json(value);
}

// Fields read with at() are required and throw when missing. The last three may be absent and then
// keep their defaults. Both kinds of error leave as MergeError, which run() in register.cpp passes
// on to the page.
SnapshotInfo read_snapshot_info(const std::string& text) {
  try {
    Json value = parse_json(text);
    SnapshotInfo info;
    info.tables = value.at("tables").get<std::vector<std::string>>();
    info.offset_seconds = value.at("offsetSeconds").is_null() ? std::nan("") : value.at("offsetSeconds").get<double>();
    info.sequence_base = value.at("sequenceBase").get<std::uint64_t>();
    info.primary_last_part = value.at("primaryLastPart").get<std::int64_t>();
    info.secondary_title = value.at("secondaryTitle").get<std::string>();
    for (const auto& [from, to] : value.at("speakerMap").items()) info.speaker_map[from] = to.get<std::string>();
    if (value.contains("translationsBackup") && !value["translationsBackup"].is_null())
      info.translations_backup = value["translationsBackup"].get<std::string>();
    if (value.contains("afterMerge"))
      for (const auto& [table, print] : value["afterMerge"].items()) info.after_merge[table] = print.get<std::string>();
    if (value.contains("movedAskThreads"))
      info.moved_ask_threads = value["movedAskThreads"].get<std::vector<std::string>>();
    return info;
  } catch (const RecordError& error) {
    throw MergeError(error.what());
  } catch (const Json::exception& error) {
    throw MergeError(error.what());
  }
}

// A table that is skipped or does not exist gets no entry. One without rows for either meeting
// still gets one, the hash's starting value cbf29ce484222325, so a first row added later shows as
// a change.
std::map<std::string, std::string> meeting_fingerprints(database::Connection& connection,
                                                        const std::vector<std::string>& tables,
                                                        const std::string& primary_id, const std::string& secondary_id) {
  std::map<std::string, std::string> prints;
  for (const auto& table : tables) {
    if (derived_tables.contains(table) || kept_through_undo(table) || !table_exists(connection, table)) continue;
    bool meetings = table == "meetings";
    auto rows = connection.query(fmt::format("SELECT * FROM {} WHERE {} IN (?, ?)", quote_identifier(table),
                                             meetings ? "id" : "meeting_id"),
                                 primary_id, secondary_id);
    // Only "meetings" has unwatched columns; in other tables every column counts.
    std::vector<bool> watched;
    for (int i = 0; i < rows.column_count(); ++i)
      watched.push_back(!meetings || !unwatched_meeting_columns.contains(rows.column_name(i)));
    std::vector<std::string> lines;
    while (rows.step()) lines.push_back(row_text(rows, watched));
    std::sort(lines.begin(), lines.end());  // row order is no change
    Fnv hash;
    for (const auto& line : lines) {
      hash.add(line);
      hash.add("\n");
    }
    prints[table] = fmt::format("{:016x}", hash.value);
  }
  return prints;
}

// Goes by the tables in before: one missing from now counts as changed, one found only in now is
// ignored. If just the prints of bookmarks and transcripts differ, the result is transcript,
// notes.
std::vector<std::string> changed_kinds(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& now) {
  std::set<std::string_view> changed;
  for (const auto& [table, print] : before) {
    auto found = now.find(table);
    if (found == now.end() || found->second != print) changed.insert(kind_of(table));
  }
  std::vector<std::string> ordered;
  for (std::string_view kind : {"speakers", "summary", "transcript", "notes", "details", "other"})
    if (changed.contains(kind)) ordered.emplace_back(kind);
  return ordered;
}

}  // namespace tovrinax::meeting_merge
