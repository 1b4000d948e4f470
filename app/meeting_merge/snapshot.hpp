// The undo data of a merge: the shadow tables "mergesnap__<table>" that keep every row both
// meetings had before the merge, the record header stored with the merge, and the fingerprints
// that tell whether either meeting changed after it. Every table and column name put into a
// statement is quoted as an identifier. Functions run on the caller's connection and throw
// database::DatabaseError.
#pragma once

#include "database/sqlite/sqlite.hpp"
#include "records/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrinax::meeting_merge {

// A refusal or a failure whose text the pages receive unchanged.
struct MergeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view shadow_prefix = "mergesnap__";

// "name" with every double quote doubled, between double quotes.
std::string quote_identifier(std::string_view name);
std::string shadow_table_name(std::string_view table);

// The table's columns in their order; none for a table that does not exist.
std::vector<std::string> table_column_names(database::Connection& connection, const std::string& table);
// The table's columns that its shadow table has too, in the table's order.
std::vector<std::string> snapshot_common_columns(database::Connection& connection, const std::string& table);
bool table_exists(database::Connection& connection, const std::string& table);

// Every table with a "meeting_id" column, in name order, leaving out SQLite's own, the migration
// record, the shadow tables, virtual tables and the change logs that triggers keep.
std::vector<std::string> meeting_tables(database::Connection& connection);
// A table of meeting rows that an undo leaves as it stands (and so no change there is work the
// undo would take back): a project's summary chain, which its next update reworks from the
// meetings as they are then.
bool kept_through_undo(std::string_view table);

// The merge whose rows are kept and the two meetings it joins.
struct MergeSnapshotKeys {
  std::string merge_id;
  std::string primary_id;
  std::string secondary_id;
};
// Copies the rows of both meetings (by "id" in "meetings", else by "meeting_id") into the table's
// shadow table under the merge id, making the shadow table on first use.
void snapshot_table(database::Connection& connection, const std::string& table, const MergeSnapshotKeys& keys);
// Deletes the merge's rows from the shadow tables of `tables`; a missing shadow table is skipped.
void purge_merge_snapshot_rows(database::Connection& connection, const std::string& merge_id,
                               const std::vector<std::string>& tables);

// The header stored as "snapshot_json".
struct SnapshotInfo {
  std::vector<std::string> tables;
  double offset_seconds = 0.0;
  std::uint64_t sequence_base = 0;
  std::int64_t primary_last_part = 1;
  std::string secondary_title;
  std::map<std::string, std::string> speaker_map;
  std::optional<std::string> translations_backup;
  // Per table, a fingerprint of both meetings' rows as the merge left them.
  std::map<std::string, std::string> after_merge;
  // The question threads asked of the secondary alone, which the merge gave to the primary and
  // an undo gives back. Their scope names the meeting; they have no meeting_id column to copy.
  std::vector<std::string> moved_ask_threads;
};
std::string write_snapshot_info(const SnapshotInfo& info);
// Throws MergeError with the reader's text when the text is no snapshot header.
SnapshotInfo read_snapshot_info(const std::string& text);

// Fingerprints of both meetings' rows in every table a user's work lives in (derived tables such
// as the search index and the sharing columns left out), keyed by table.
std::map<std::string, std::string> meeting_fingerprints(database::Connection& connection,
                                                        const std::vector<std::string>& tables,
                                                        const std::string& primary_id, const std::string& secondary_id);

// The kinds of work ("speakers", "summary", "transcript", "notes", "details", "other") whose
// tables differ between two fingerprint sets, in that order. No fingerprints: nothing is known to
// differ.
std::vector<std::string> changed_kinds(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& now);

}  // namespace tovrinax::meeting_merge
