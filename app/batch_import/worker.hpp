// The batch worker: the one background task that takes the queued jobs one at a time, imports each
// file as a meeting through the audio import, sets aside meetings the clean-up rule finds too short
// or nearly silent, and runs the summary and project step for the rest.
#pragma once

#include "batch_import/queue.hpp"
#include "database/sqlite/pool.hpp"

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax::batch_import {

// Starts the worker unless one runs (clearing the cancel request, and registering the per-file
// progress and warning listeners once per App). Callers enqueue first and emit after.
void start_batch_worker_once(App& app);

// The step after a job has its meeting: filing into the job's project, the glossary pass, the
// summary, the project's rolling summary; every outcome goes into the job.
void run_batch_summary_step(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                            const std::string& meeting_id, const BatchJob& job);

// One meeting's summary as the batch asks for it.
struct BatchSummaryRequest {
  std::string meeting_id;
  std::string text;                            // the transcript to summarise
  std::optional<std::string> template_id;      // none or blank: "standard_meeting"
  std::optional<std::string> summary_language;
  // Receives the run's start time once the run exists (the batch stores it to cancel exactly that run).
  std::function<void(database::UtcTime)> on_stamp;
};

// The summary of one meeting, awaited: success, or the failure text.
std::expected<void, std::string> generate_summary_and_wait(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                                                           const BatchSummaryRequest& request);

}  // namespace tovrinax::batch_import
