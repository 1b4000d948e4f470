// The state and result of each meeting's latest summary run (one `summary_processes` row per
// meeting). A run is identified by its meeting and start time, so a late answer of an older run
// never closes a newer one; while a run is open the previous result is kept as a backup.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/rows.hpp"
#include "records/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::database {

// The condition, in SQL over `summary_processes`, that a row's run is under way: the statuses an
// open run has held in any version, in any letter case.
inline constexpr std::string_view summary_run_open_sql =
    "LOWER(status) IN ('pending', 'processing', 'summarizing', 'regenerating', 'started')";

std::optional<SummaryProcessRow> get_summary_process(ConnectionPool& pool, std::string_view meeting_id);

// Opens a run as "PENDING": a new row, or the existing one with its result copied to the backup.
void create_or_reset_summary_process(ConnectionPool& pool, std::string_view meeting_id, UtcTime start_time);

// Closes the open run that started at `start_time` as failed, putting a backed-up result back.
// False when no such open run exists.
bool mark_summary_failed(ConnectionPool& pool, std::string_view meeting_id, std::string_view error,
                         UtcTime start_time);

// Closes the open run that started at `start_time` with `result` (stored as compact JSON, keys in
// ascending order). A backup of the other origin (online "source": "cloud" vs local) moves to
// result_other. False when no such open run exists.
struct SummaryCompletion {
  UtcTime start_time;
  Json result;
  std::int64_t chunk_count = 0;
  double processing_time = 0;
};
bool complete_summary_process(ConnectionPool& pool, std::string_view meeting_id, const SummaryCompletion& completion);

// Closes the runs a stopped program left open (status pending, processing, summarizing,
// regenerating or started, in any case): completed with the backup or the result when there is
// one, otherwise failed with "interrupted"; a regeneration given its backup back keeps the error
// "interrupted" beside the completed summary. Answers the number of runs closed.
std::int64_t reset_interrupted_summaries(ConnectionPool& pool);

// Closes the summary translations a stopped program left running: failed, with the word that the
// run was cut short, and with whatever translation they held before. Answers the number closed.
std::int64_t reset_interrupted_summary_translations(ConnectionPool& pool);

// The answer of the command that starts a summary run.
struct SummaryStartReply {
  std::string message = "Summary generation started";
  std::string process_id;  // the run's start time, RFC 3339 with nine digits and "Z"
};
constexpr auto record_layout(std::type_identity<SummaryStartReply>) {
  using R = SummaryStartReply;
  return record<R>("SummaryStartReply", field<&R::message>("message"), field<&R::process_id>("process_id"));
}
std::string serialize_summary_process_status(const SummaryStartReply& reply);

// `value` with the members of every object in ascending key order.
Json with_sorted_keys(const Json& value);

}  // namespace tovrinax::database
