// The batch-import queue: one list of jobs in memory (nothing of it is stored), the rules by which
// files become jobs, the order in which jobs are shown and taken, and the small set of changes the
// worker and its summary step make, each announced with "batch-import-updated".
#pragma once

#include "core/event_names.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/batch_options.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::batch_import {

// Codes and their order matter: unfinished is queued to updating_project, finished the rest.
enum class BatchJobStatus : std::uint8_t {
  queued = 0,
  transcribing = 1,
  summarizing = 2,
  updating_project = 3,
  done = 4,
  failed = 5,
  cancelled = 6,
  skipped = 7,
};
constexpr std::array<std::string_view, 8> variant_names(std::type_identity<BatchJobStatus>) {
  return {"queued", "transcribing", "summarizing", "updating_project", "done", "failed", "cancelled", "skipped"};
}
inline bool is_unfinished(BatchJobStatus status) { return status <= BatchJobStatus::updating_project; }
inline bool is_active(BatchJobStatus status) {
  return status >= BatchJobStatus::transcribing && status <= BatchJobStatus::updating_project;
}

// One file handed to the queue. `source_id` comes only from callers inside the program.
struct BatchRequestFile {
  std::string path;
  std::optional<std::string> title;
  std::optional<std::string> recorded_at;
  std::optional<std::string> source_id;
};

constexpr auto record_layout(std::type_identity<BatchRequestFile>) {
  using F = BatchRequestFile;
  return record<F>("BatchRequestFile", field<&F::path>("path"), field<&F::title>("title").defaulted(),
                   field<&F::recorded_at>("recordedAt").defaulted());
}

struct BatchJob {
  std::uint64_t id = 0;
  std::string path;
  std::string filename;
  std::string title;
  std::string recorded_at;
  std::optional<std::string> project_id;
  BatchJobStatus status = BatchJobStatus::queued;
  std::uint32_t progress = 0;
  std::string message;
  std::optional<std::string> error;
  std::optional<std::string> meeting_id;
  std::vector<std::string> warnings;
  std::optional<std::string> skip_reason;
  // Not shown to the page.
  std::optional<std::string> source_id;
  std::shared_ptr<const BatchOptions> options;
  std::optional<database::UtcTime> summary_stamp;
  bool resume_after_skip = false;
};

// What the page sees of a job.
constexpr auto record_layout(std::type_identity<BatchJob>) {
  using J = BatchJob;
  return record<J>("BatchJob", field<&J::id>("id"), field<&J::path>("path"), field<&J::filename>("filename"),
                   field<&J::title>("title"), field<&J::recorded_at>("recordedAt"),
                   field<&J::project_id>("projectId"), field<&J::status>("status"),
                   field<&J::progress>("progress"), field<&J::message>("message"), field<&J::error>("error"),
                   field<&J::meeting_id>("meetingId"), field<&J::warnings>("warnings"),
                   field<&J::skip_reason>("skipReason"));
}

// The answer of the queue commands and the payload of "batch-import-updated".
struct BatchQueueState {
  std::vector<BatchJob> jobs;  // display order
  bool running = false;
};

constexpr auto record_layout(std::type_identity<BatchQueueState>) {
  using S = BatchQueueState;
  return record<S>("BatchQueueState", field<&S::jobs>("jobs"), field<&S::running>("running"));
}

// A file the picker chose, as the page shows it before the import: its title and the time it was
// recorded (from its name, else from when it was last changed), or why it cannot be imported.
struct BatchFileInfo {
  std::string path;
  std::string filename;
  std::string title;
  std::optional<std::string> recorded_at;
  std::optional<std::string> date_source;  // "filename" or "modified"
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> error;
};

constexpr auto record_layout(std::type_identity<BatchFileInfo>) {
  using F = BatchFileInfo;
  return record<F>("BatchFileInfo", field<&F::path>("path"), field<&F::filename>("filename"),
                   field<&F::title>("title"), field<&F::recorded_at>("recordedAt"),
                   field<&F::date_source>("dateSource"), field<&F::duration_seconds>("durationSeconds"),
                   field<&F::size_bytes>("sizeBytes"), field<&F::error>("error"));
}

struct TranscriptLine {
  std::optional<double> start_seconds;
  std::string timestamp;
  std::string text;
};
// "[62:05] hello" per segment (the stored time-stamp text without a start time), joined by "\n".
std::string format_transcript_lines(const std::vector<TranscriptLine>& rows);

// "2024-03-15T06:30:00+00:00": UTC, and fraction digits only when the instant has them.
std::string format_recorded_at(database::UtcTime instant);

// The title a job gets for a file before it is told apart from its namesakes: the title given, else
// the one the file's name offers, trimmed; "batch.untitled" in `language` when nothing is left. The
// batch dialog shows it for the file before the import starts.
std::string batch_job_title(InterfaceLanguage language, const std::optional<std::string>& given, const std::string& path);

class BatchQueue {
 public:
  // The queue's texts are in the language's (the App's); without one, in Traditional Chinese.
  BatchQueue() = default;
  explicit BatchQueue(std::shared_ptr<const InterfaceLanguageSetting> language) : language_(std::move(language)) {}

  // Appends a job per file not already queued (same path in an unfinished job); the count added.
  std::size_t enqueue(const std::vector<BatchRequestFile>& files, const BatchOptions& options);
  // A file whose meeting (named by its `source_id`) an earlier run saved before it was stopped: a
  // job for the steps after the import only (project, glossary, summary). False when the file is
  // queued already.
  bool enqueue_saved(const BatchRequestFile& file, const BatchOptions& options);
  BatchQueueState snapshot() const;
  // The same with the jobs' texts as the queue keeps them (stored messages, worded when shown),
  // for a keeper that stores them and words them in the language of the moment it shows them.
  BatchQueueState kept_snapshot() const;
  std::optional<BatchJob> find(std::uint64_t id) const;
  bool is_meeting_in_queue(std::string_view meeting_id) const;
  bool is_file_in_queue(std::string_view key) const;
  std::optional<std::uint64_t> current_job_id() const;
  std::optional<std::uint64_t> next_queued_job() const;

  // The worker flag: true when this call claimed it, false when a worker runs already.
  bool claim_worker();
  // Clears the flag when no queued job is left; the next queued job otherwise.
  std::optional<std::uint64_t> next_or_release_worker();

  // Job changes; an unknown id changes nothing.
  void mark_transcribing(std::uint64_t id);
  void set_transcribe_progress(std::uint64_t id, std::string_view stage, std::uint32_t percentage);
  void set_meeting(std::uint64_t id, const std::string& meeting_id);
  // What the import told of the job's file (cut short, no speech) and the next step, as worded.
  void warn_about_file(std::uint64_t id, const std::string& warning, const std::string& next_step);
  void skip(std::uint64_t id, const std::string& reason);
  void clear_skip_reason(std::uint64_t id);
  // The project the job's meeting is in now (none: in no project).
  void set_project(std::uint64_t id, const std::optional<std::string>& project_id);
  void fail_transcription(std::uint64_t id, const std::string& error, bool cancelled);
  void fail_database_not_ready(std::uint64_t id);
  void cancel(std::uint64_t id);
  void mark_summarizing(std::uint64_t id);
  void mark_applying_glossary(std::uint64_t id);
  void finish_summary_failed(std::uint64_t id, const std::string& text, bool cancelled);
  void mark_updating_project(std::uint64_t id);
  void fail_project_update(std::uint64_t id, const std::string& text);
  void warn_project(std::uint64_t id, const std::string& text);
  void complete(std::uint64_t id, std::string_view message_key);
  void set_summary_stamp(std::uint64_t id, database::UtcTime stamp);

  // What a cancellation must still do outside the lock: the summary run to stop, the paths of the
  // queued jobs it cancelled, and whether an import was transcribing.
  struct CancelWork {
    std::optional<std::pair<std::string, database::UtcTime>> summary;
    std::vector<std::string> cancelled_paths;
    bool transcribing = false;
  };
  CancelWork cancel_all();
  void clear_finished();
  void requeue_skipped(const std::vector<std::uint64_t>& ids);

  std::atomic<bool> cancel_requested{false};

 private:
  template <class F>
  void update(std::uint64_t id, F&& change);
  std::size_t add_jobs(const std::vector<BatchRequestFile>& files, const BatchOptions& options, bool saved);

  std::shared_ptr<const InterfaceLanguageSetting> language_ = std::make_shared<InterfaceLanguageSetting>();
  mutable std::mutex mutex_;
  std::vector<BatchJob> jobs_;
  std::uint64_t next_job_id_ = 0;
  bool worker_running_ = false;
};

// The App's one queue, made on first use (held by the App's state).
BatchQueue& batch_queue(App& app);

// "batch-import-updated" with the queue's snapshot; a failed emit is ignored.
void emit_batch_import_updated(App& app);

}  // namespace tovrinax::batch_import

namespace tovrinax {
template <> struct EventPayload<"batch-import-updated"> : Carries<batch_import::BatchQueueState> {};
}  // namespace tovrinax
