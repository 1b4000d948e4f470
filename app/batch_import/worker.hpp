// The batch worker: the one background task that takes the queued jobs one at a time, imports each
// file as a meeting through the audio import, sets aside meetings the clean-up rule finds too short
// or nearly silent, and runs the summary and project step for the rest.
#pragma once

#include "batch_import/queue.hpp"
#include "database/pool.hpp"

#include <expected>
#include <functional>

namespace tovrinax::batch_import {

// Starts the worker unless one runs (clearing the cancel request, and registering the per-file
// progress and warning listeners once per process). Callers enqueue first and emit after.
void start_batch_worker_once(App& app);

// The step after a job has its meeting: filing into the job's project, the glossary pass, the
// summary, the project's rolling summary; every outcome goes into the job.
void run_batch_summary_step(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                            const std::string& meeting_id, const BatchJob& job);

// The summary of one meeting, awaited: success, or the failure text. `on_stamp` receives the run's
// start time once the run exists (the batch stores it to cancel exactly that run).
std::expected<void, std::string> generate_summary_and_wait(
    App& app, const std::shared_ptr<database::ConnectionPool>& pool, const std::string& meeting_id,
    const std::string& text, const std::optional<std::string>& template_id,
    const std::optional<std::string>& summary_language, const std::function<void(database::UtcTime)>& on_stamp);

}  // namespace tovrinax::batch_import
