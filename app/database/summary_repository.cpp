/*
 * Opens, closes and reads the summary run kept in each meeting's `summary_processes` row. Opening
 * sets the row to pending and copies its result to the backup; completing or failing it then
 * settles result and backup in a single UPDATE. Both closers match meeting, start time and pending
 * status, so the first to arrive wins and a later one changes no row and answers false. The reset
 * functions close whatever is still open without looking at start times, so a live run would be
 * closed as well.
 */
#include "database/summary_repository.hpp"

#include "core/log.hpp"
#include "text/messages.hpp"

#include <algorithm>

namespace tovrinax::database {

namespace {
constexpr std::string_view summary_repository_log = "app_lib::database::repositories::summary";

// Must sort results as the CASE in `complete_summary_process` sorts backups: a missing or
// non-string "source" counts as not cloud in both. The type is tested before `get_ref`, which
// throws on another type.
bool is_cloud_result(const Json& result) {
  if (!result.is_object()) return false;
  auto source = result.find("source");
  return source != result.end() && source->is_string() && source->get_ref<const std::string&>() == "cloud";
}
}  // namespace

// Recurses through arrays, whose order is kept, and objects: {"b":1,"a":{"d":2,"c":3}} becomes
// {"a":{"c":3,"d":2},"b":1}. Keys compare by bytes, so "Z" comes before "a".
Json with_sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(with_sorted_keys(element));
    return out;
  }
  if (!value.is_object()) return value;
  // The pointers refer into `value`, which spares copying whole subtrees just to sort them.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  std::ranges::stable_sort(members, {}, &std::pair<std::string, const Json*>::first);
  Json out = Json::object();
  for (const auto& [key, member] : members) out[key] = with_sorted_keys(*member);
  return out;
}

std::optional<SummaryProcessRow> get_summary_process(ConnectionPool& pool, std::string_view meeting_id) {
  auto connection = pool.acquire();
  auto row = connection->query("SELECT * FROM summary_processes WHERE meeting_id = ?", meeting_id);
  if (!row.step()) return std::nullopt;
  return map_summary_process_row(row);
}

void create_or_reset_summary_process(ConnectionPool& pool, std::string_view meeting_id, UtcTime start_time) {
  LOG_INFO(summary_repository_log, "Creating or resetting summary process for meeting_id: {}", meeting_id);
  // This text is the run's identity: the closers format their own start time and compare for
  // equality. A caller must keep the instant unrounded, since a run opened at 09:30:00.250 is not
  // found by 09:30:00.
  auto start = format_time_stamp(start_time);
  {
    auto connection = pool.acquire();
    // On conflict `created_at` and `result` stay as they are, so the old summary remains readable
    // during the run. Resetting again before the run closes copies that same result to the backup
    // once more.
    connection->execute(
        "INSERT INTO summary_processes (meeting_id, status, created_at, updated_at, start_time, result, error) "
        "VALUES (?1, 'PENDING', ?2, ?2, ?2, NULL, NULL) ON CONFLICT(meeting_id) DO UPDATE SET status = 'PENDING', "
        "updated_at = excluded.updated_at, start_time = excluded.start_time, result_backup = summary_processes.result, "
        "result_backup_timestamp = excluded.start_time, error = NULL",
        meeting_id, start);
  }
  LOG_INFO(summary_repository_log, "Backed up existing summary before regeneration for meeting_id: {}", meeting_id);
}

bool mark_summary_failed(ConnectionPool& pool, std::string_view meeting_id, std::string_view error,
                         UtcTime start_time) {
  auto now = now_time_stamp();
  auto connection = pool.acquire();
  // With neither a backup nor a result, COALESCE leaves `result` NULL. A run already closed, or
  // replaced by one with another start time, matches nothing.
  auto changed = connection->execute(
      "UPDATE summary_processes SET status = 'failed', error = ?1, updated_at = ?2, end_time = ?2, "
      "result = COALESCE(result_backup, result), result_backup = NULL, result_backup_timestamp = NULL "
      "WHERE meeting_id = ?3 AND start_time = ?4 AND LOWER(status) = 'pending'",
      error, now, meeting_id, format_time_stamp(start_time));
  return changed == 1;
}

bool complete_summary_process(ConnectionPool& pool, std::string_view meeting_id, const SummaryCompletion& completion) {
  const auto& result = completion.result;
  auto now = now_time_stamp();
  std::string text;
  // Serializing comes before the row is touched: if it throws, the run is still pending and
  // `mark_summary_failed` can close it.
  try {
    text = write_json(with_sorted_keys(result));
  } catch (const std::exception& error) {
    throw DatabaseError::invalid_data(std::string("Failed to serialize result: ") + error.what());
  }
  // The backup is kept as the other version only when it is of the other origin; CASE keeps the
  // JSON functions away from a backup that is not JSON.
  auto connection = pool.acquire();
  // Every expression in SET reads the row as it was before the update, so clearing `result_backup`
  // here does not disturb the CASE that reads it. A cloud backup (1) and a new local result (0)
  // differ, so the backup moves to `result_other`; with equal origins `result_other` stays and the
  // backup is dropped.
  auto changed = connection->execute(
      "UPDATE summary_processes SET status = 'completed', result = ?1, updated_at = ?2, end_time = ?2, "
      "chunk_count = ?3, processing_time = ?4, error = NULL, "
      "result_other = CASE WHEN result_backup IS NULL OR NOT json_valid(result_backup) THEN result_other "
      "WHEN (CASE WHEN json_type(result_backup, '$.source') = 'text' AND json_extract(result_backup, '$.source') = "
      "'cloud' THEN 1 ELSE 0 END) <> ?5 THEN result_backup ELSE result_other END, "
      "result_backup = NULL, result_backup_timestamp = NULL "
      "WHERE meeting_id = ?6 AND start_time = ?7 AND LOWER(status) = 'pending'",
      text, now, completion.chunk_count, completion.processing_time, is_cloud_result(result) ? 1 : 0, meeting_id,
      format_time_stamp(completion.start_time));
  return changed == 1;
}

// A row with a backup becomes completed with the error "interrupted"; one with just a result
// becomes completed with no error; one with neither becomes failed with "interrupted". Once closed
// here, a run's late completion finds no pending row and answers false.
std::int64_t reset_interrupted_summaries(ConnectionPool& pool) {
  auto now = now_time_stamp();
  auto connection = pool.acquire();
  // A regeneration cut short gives the previous summary back, still the meeting's summary for every
  // reader, but keeps the word that the new one was not made, so the page can say so.
  return connection->execute(
      std::string("UPDATE summary_processes SET "
                  "status = CASE WHEN result_backup IS NULL AND result IS NULL THEN 'failed' ELSE 'completed' END, "
                  "error = CASE WHEN result_backup IS NOT NULL OR result IS NULL THEN 'interrupted' ELSE NULL END, "
                  "updated_at = ?1, end_time = ?2, result = COALESCE(result_backup, result), result_backup = NULL, "
                  "result_backup_timestamp = NULL WHERE ") +
          std::string(summary_run_open_sql),
      now, now);
}

std::int64_t reset_interrupted_summary_translations(ConnectionPool& pool) {
  auto connection = pool.acquire();
  // `updated_at` takes the whole-second "Z" form here, while `summary_processes` gets "+00:00", so
  // the same instant is a different text in the two tables.
  return connection->execute(
      "UPDATE summary_translations SET status = 'failed', error = ?1, updated_at = ?2 WHERE status = 'running'",
      stored_message({{"bilingual.interrupted", {}, {}}}), now_time_stamp_seconds_z());
}

std::string serialize_summary_process_status(const SummaryStartReply& reply) {
  return write_json(to_json_value(reply));
}

}  // namespace tovrinax::database
