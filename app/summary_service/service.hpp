// The summary of one meeting from start to stored result: run identities (a start time no other
// run of the App shares), the cancellation tokens by meeting, the background run that resolves
// provider, template, language and English cache, runs the generation and stores the outcome only
// while the meeting's row is still pending under its own start time, the reading of stored results
// and the commands of the meeting page.
#pragma once

#include "database/sqlite/pool.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/json.hpp"
#include "summary_service/progress.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::summary {

using database::UtcTime;

// The App's summary runs: the start times it handed out, each meeting's cancellation token and
// where its run is.
class SummaryRunRegistry {
 public:
  // Later than every value handed out before.
  UtcTime next_unique_timestamp(UtcTime candidate);
  std::stop_source register_cancellation(const std::string& meeting_id, UtcTime start_time);
  bool cancel(const std::string& meeting_id, UtcTime start_time);
  void remove(const std::string& meeting_id, UtcTime start_time);
  // A run whose closing write the library refused (a full disk) leaves its row pending: its end is
  // kept here with the reason, in place of the token, until a new run of the meeting starts.
  void end_unsaved(const std::string& meeting_id, UtcTime start_time, std::string reason);
  std::optional<std::string> unsaved_end(const std::string& meeting_id, UtcTime start_time);
  // The stage the run of that start time last reported; none before its first model call, and
  // none for a run this App does not hold (one that a restart cut short).
  void set_progress(const std::string& meeting_id, UtcTime start_time, std::optional<SummaryProgress> progress);
  std::optional<SummaryProgress> progress(const std::string& meeting_id, UtcTime start_time);
  // Held by every starter of a summary run from taking its start time until the run is spawned.
  std::mutex& start_lock() { return start_mutex_; }

 private:
  struct TokenEntry {
    std::stop_source source;
    UtcTime start_time;
    std::optional<std::string> unsaved_end;
    std::optional<SummaryProgress> progress;
  };
  std::mutex start_mutex_;
  std::mutex timestamp_mutex_;
  std::optional<UtcTime> last_timestamp_;
  std::mutex tokens_mutex_;
  std::map<std::string, TokenEntry> tokens_;
};

// The App's start times: later than every value it handed out before.
UtcTime next_unique_timestamp(App& app, UtcTime candidate);

// Held by every starter of a summary run from taking its start time until the run is spawned.
std::mutex& summary_start_lock(App& app);

// Registering fires the meeting's earlier token. The token's source is the cancellation handle.
std::stop_source register_summary_cancellation(App& app, const std::string& meeting_id, UtcTime start_time);
bool cancel_summary_generation(App& app, const std::string& meeting_id, UtcTime start_time);
void remove_summary_cancel_token(App& app, const std::string& meeting_id, UtcTime start_time);

// Sets a pending run of that start time to 'cancelled' with the result from before it put back;
// the number of rows changed.
std::int64_t mark_summary_cancelled(database::ConnectionPool& pool, std::string_view meeting_id, UtcTime start_time);

struct SummaryRunRequest {
  std::shared_ptr<App> app;
  std::shared_ptr<database::ConnectionPool> pool;
  std::string meeting_id;
  UtcTime start_time;
  std::stop_source cancel_token;
  std::string text;
  std::string model;
  std::string model_name;
  std::string custom_prompt;
  std::string template_id;
  std::optional<std::string> summary_language;
  bool force_chunked = false;
};

// Blocking; every outcome goes to the meeting's row and the log.
void process_summary_in_background(SummaryRunRequest request);
void fail_summary_run(App& app, database::ConnectionPool& pool, const std::string& meeting_id, UtcTime start_time,
                      const std::string& error);
void abort_summary_run(App& app, database::ConnectionPool& pool, const std::string& meeting_id, UtcTime start_time,
                       const std::string& error);
// The transcript of a summary that could not be written to the library, as a stored message:
// the kind of failure the database's words tell (a full disk, a busy library), those words to the
// log under `log_target`.
std::string transcript_not_saved_message(std::string_view log_target, const std::exception& error);

// Stored results.
bool contains_reasoning_marker(const Json& value);
bool block_tree_has_text(const Json& value);
bool has_visible_summary_content(const Json& value);
Json parse_stored_summary(Json value);

// Of the sidebar: "done", "noTranscript", "noSummary", "summarizing", "summaryFailed".
std::string_view meeting_work_stage(const std::optional<std::string>& summary_status, std::int64_t transcript_count);

// "api_process_transcript", "api_get_summary", "api_cancel_summary", "api_save_meeting_summary",
// "api_summary_other_source", "api_swap_meeting_summary", and the summary-language commands.
void register_summary_commands(CommandTable& table);

// The one chain of work that follows every stored summary, placed in the App's state by the room
// that runs it (above this one); `start` must return at once.
struct AfterSummaryTasks {
  std::function<void(App& app, std::string meeting_id)> start;
};
// Called by every place that has stored a summary (local or online), right after storing it.
void start_after_summary_tasks(App& app, const std::string& meeting_id);

// The template bound to the meeting's classified type (other than "general"); none otherwise,
// also when the lookup fails.
std::optional<std::string> meeting_type_template(database::ConnectionPool& pool, std::string_view meeting_id);

}  // namespace tovrinax::summary
