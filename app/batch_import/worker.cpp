/*
 * Runs the queued jobs of an App one after another on a single blocking task. A job normally goes
 * through import, clean-up check, filing into its project, summary and project update, and it ends
 * early when a step fails, is cancelled or sets the meeting aside. The queue holds the state of
 * each job, and an update event follows the changes so that the interface can redraw. The shared
 * cancel_requested flag is read between steps and cleared as the next job begins. Starting is
 * guarded by a worker claim, which the loop gives back when no job is left.
 */
#include "batch_import/worker.hpp"

#include "batch_import/phone_inbox.hpp"
#include "audio/import_flags.hpp"
#include "audio/pipeline/common.hpp"
#include "audio_import/import.hpp"
#include "cleanup/cleanup_check.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/meeting_repository.hpp"
#include "database/settings_repository.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/summary_repository.hpp"
#include "glossary/pass.hpp"
#include "project_summary/project_update.hpp"
#include "projects/project_membership.hpp"
#include "records/text_basics.hpp"
#include "summary_service/service.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <thread>

namespace tovrinax::batch_import {
namespace {

constexpr std::string_view worker_target = "app_lib::batch_import";

// Whether the App's listeners for the running import's progress and warning are in place: added
// with the App's first batch, kept for its life.
struct FileListeners {
  std::atomic<bool> registered{false};
};

void register_file_listeners(App& app) {
  // exchange returns the old value, so the first caller gets false and goes on, and later ones get
  // true and leave. A second set of listeners would handle each progress event twice.
  if (app.state().get_or_make<FileListeners>()->registered.exchange(true)) return;
  // The job is taken from the queue, not from the event, which works because one job runs at a
  // time. With no current job the event is dropped.
  app.events().listen<"batch-import-file-progress">([&app](const audio::ImportProgress& progress) {
    auto id = batch_queue(app).current_job_id();
    if (!id) return;
    batch_queue(app).set_transcribe_progress(*id, progress.stage, progress.percentage);
    emit_batch_import_updated(app);
  });
  app.events().listen<"batch-import-file-warning">([&app](const audio_import::ImportWarning& warning) {
    auto id = batch_queue(app).current_job_id();
    if (!id) return;
    batch_queue(app).warn_about_file(*id, warning.warning, warning.details);
    emit_batch_import_updated(app);
  });
}

// Never throws for a failed read: it logs the fault and formats an empty list, and the caller
// tests the text for being blank.
std::string transcript_text(database::ConnectionPool& pool, const std::string& meeting_id) {
  std::vector<TranscriptLine> rows;
  try {
    auto connection = pool.acquire();
    // A line without a start time sorts as if it began at 0: starts of 12.5, null and 3.0 come out
    // as null, 3.0, 12.5. Equal starts fall back to the timestamp, then to the order of insertion.
    auto statement = connection->query(
        "SELECT audio_start_time, timestamp, transcript FROM transcripts WHERE meeting_id = ?\n"
        "         ORDER BY COALESCE(audio_start_time, 0), timestamp, rowid",
        meeting_id);
    while (statement.step()) {
      rows.push_back({statement.get<std::optional<double>>(0), statement.get<std::optional<std::string>>(1).value_or(""),
                      statement.get<std::optional<std::string>>(2).value_or("")});
    }
  } catch (const std::exception& error) {
    LOG_WARN(worker_target, "batch: the transcript of {} could not be read: {}", meeting_id, error.what());
    // Drops the lines read before the fault, so that half a transcript is not summarized as if it
    // were whole.
    rows.clear();
  }
  return format_transcript_lines(rows);
}

// A single-file import that runs is never interrupted: the job waits until it can claim the run.
// None once the batch is cancelled.
std::optional<audio_import::RunClaim> claim_batch_import(App& app, const BatchQueue& queue) {
  // Tries again every half second, so a cancel is noticed within about that time while another
  // import runs. A cancel that is already set returns without trying for the claim.
  while (!queue.cancel_requested.load()) {
    if (auto claim = audio_import::take_import_claim(app, true)) return claim;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return std::nullopt;
}

// Files the meeting into the project the batch was started for and runs that project's glossary
// over it; a filing refused (the project was deleted meanwhile) becomes the job's warning.
void file_into_batch_project(App& app, database::ConnectionPool& pool, const std::string& meeting_id,
                             const BatchJob& job) {
  // A job without a project gets neither the filing nor the glossary pass.
  if (!job.project_id) return;
  BatchQueue& queue = batch_queue(app);
  auto filed = projects::set_meeting_project(interface_language(app), pool, meeting_id, job.project_id);
  if (!filed) {
    queue.warn_project(job.id, filed.error());
    emit_batch_import_updated(app);
  }
  queue.mark_applying_glossary(job.id);
  emit_batch_import_updated(app);
  (void)glossary::apply_glossary_before_summary(app, meeting_id);
}

// One job from taken to its final state.
void run_job(App& app, const BatchJob& job) {
  BatchQueue& queue = batch_queue(app);
  auto pool = database::library_pool(app);
  if (!pool) {
    queue.fail_database_not_ready(job.id);
    return emit_batch_import_updated(app);
  }
  // The meeting was imported before the job was skipped, so there is no claim, no import and no
  // second clean-up check, which could only set it aside again.
  if (job.resume_after_skip && job.meeting_id) {
    queue.clear_skip_reason(job.id);
    // It was filed into the batch's project when it was set aside; where it is now (moved to
    // another project or out of any since) is the user's choice, which the rest of the batch
    // follows rather than filing it back, and which the queue shows for the job.
    BatchJob resumed = job;
    // Three outcomes: a project, no project, or a failed lookup. A failed lookup becomes a warning
    // and counts as no project below, so the summary is still made but no project is touched.
    auto project = find_meeting_project(interface_language(app), *pool, *job.meeting_id);
    if (project)
      queue.set_project(job.id, *project);
    else
      queue.warn_project(job.id, project.error());
    emit_batch_import_updated(app);
    // The summary step reads the project from the job it is given, not from the queue, so the copy
    // has to carry the current one too.
    resumed.project_id = project ? *project : std::nullopt;
    return run_batch_summary_step(app, pool, *job.meeting_id, resumed);
  }

  // Set before the claim, so a job that is still waiting for another import already shows as
  // transcribing.
  queue.mark_transcribing(job.id);
  emit_batch_import_updated(app);
  // The claim marks the run as the batch's and comes before the last look at the cancel, so a
  // cancel is seen either here or by the cancel command, which then asks the claimed run to stop.
  auto claim = claim_batch_import(app, queue);
  if (queue.cancel_requested.load()) {
    // The claim can be won just as the cancel arrives. While this flag stays set, the cancel
    // command takes a running import for the batch's own.
    if (claim) audio::file_jobs(app).IN_BATCH_IMPORT_JOB.store(false);
    queue.cancel(job.id);
    remove_phone_inbox_file(app, job.path, false, app_text(app, "phone.importCancelled"));
    return emit_batch_import_updated(app);
  }

  const auto& options = *job.options;
  audio_import::ImportRequest request{job.path,        job.title,     options.language, options.model,
                                      options.provider, job.source_id, std::nullopt,     true};
  // A date that does not parse is left out of the request, and the import goes on without it.
  if (auto when = database::parse_rfc3339(job.recorded_at)) request.recorded_at = database::format_time_stamp(*when);
  // The claim holds a value here: claim_batch_import returns none only once the cancel is set, and
  // that case has returned above.
  auto result = audio_import::run_claimed_import_job(app, std::move(request), std::move(*claim));
  // Comes before the result is examined, so the inbox hears of success and failure alike; the
  // error text goes along only on failure.
  remove_phone_inbox_file(app, job.path, result.has_value(),
                          result ? std::nullopt : std::optional<std::string>(result.error()));
  if (!result) {
    LOG_WARN(worker_target, "batch: the import of {} failed: {}", job.path, result.error());
    // The last argument lets the queue tell an import stopped by the user from one that failed by
    // itself.
    queue.fail_transcription(job.id, result.error(), queue.cancel_requested.load());
    return emit_batch_import_updated(app);
  }
  // Stored as soon as the import succeeds, because a later resume after a skip depends on the job
  // having its meeting.
  queue.set_meeting(job.id, result->meeting_id);
  emit_batch_import_updated(app);

  // Stays empty both when the check finds nothing and when it throws, so a broken check never
  // holds a meeting back from its summary.
  std::optional<CleanupCheckOutcome> verdict;
  try {
    verdict = check_meeting_cleanup(app, *pool, result->meeting_id, load_app_cleanup_settings(app));
  } catch (const std::exception& error) {
    LOG_WARN(worker_target, "batch: the clean-up check of {} failed: {}", result->meeting_id, error.what());
  }
  if (verdict) {
    // Set aside from the summary, the meeting still belongs to the project it was imported into.
    file_into_batch_project(app, *pool, result->meeting_id, job);
    // Ends the job for now; the command that processes skipped jobs can bring it back through the
    // resume branch above.
    queue.skip(job.id, verdict->reason);
    return emit_batch_import_updated(app);
  }
  run_batch_summary_step(app, pool, result->meeting_id, job);
}

void run_worker(const std::shared_ptr<App>& app) {
  BatchQueue& queue = batch_queue(*app);
  for (;;) {
    // Taking the next job and giving up the worker claim are one call. As two steps, a job queued
    // between them would find the claim still held, start no worker and be left waiting.
    auto id = queue.next_or_release_worker();
    // Sent after the claim is released, so the last update can show the batch as no longer
    // running.
    if (!id) return emit_batch_import_updated(*app);
    // A cancel that ended the previous job must not end this one, which may have been queued after
    // it.
    queue.cancel_requested.store(false);
    auto job = queue.find(*id);
    // The job can have left the queue since its id was handed out.
    if (!job) continue;
    try {
      run_job(*app, *job);
    } catch (const std::exception& error) {
      // A fault in one job ends that job, never the batch (the worker flag must not stay set).
      LOG_ERROR(worker_target, "batch: job {} stopped: {}", job->id, error.what());
      queue.fail_transcription(job->id, error.what(), false);
      emit_batch_import_updated(*app);
    }
  }
}

}  // namespace

void start_batch_worker_once(App& app) {
  // When a worker already holds the claim, it will reach the new jobs itself.
  if (!batch_queue(app).claim_worker()) return;
  batch_queue(app).cancel_requested.store(false);
  register_file_listeners(app);
  // The captured shared pointer keeps the App alive until the loop ends, so the App must itself be
  // owned by one.
  app.runtime().spawn_blocking([app = app.shared_from_this()] { run_worker(app); });
}

// Makes one summary on the calling thread and returns nothing on success, otherwise a message that
// can be shown to the user. The outcome is read from the stored process row, not from the run
// itself.
std::expected<void, std::string> generate_summary_and_wait(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                                                           const BatchSummaryRequest& request) {
  const std::string& meeting_id = request.meeting_id;
  const std::string& text = request.text;
  std::optional<database::SettingsRow> settings;
  try {
    settings = database::get_settings_row(*pool);
  } catch (const std::exception& error) {
    return std::unexpected(app_text(app, "batch.settingsUnreadable", {{"error", error.what()}}));
  }
  if (!settings) return std::unexpected(app_text(app, "batch.noSummaryModel"));
  // Refused before the process row is reset, so whatever was stored for an earlier summary stays
  // as it is.
  if (trim_whitespace(text).empty()) return std::unexpected(app_text(app, "batch.nothingToSummarize"));

  database::UtcTime start;
  {
    // Held while the stamp is chosen and the row written, so that another start using this lock
    // cannot come between the two. It is released before the longer work begins.
    std::lock_guard guard(summary::summary_start_lock(app));
    start = summary::next_unique_timestamp(app, database::utc_now());
    try {
      database::create_or_reset_summary_process(*pool, meeting_id, start);
    } catch (const std::exception& error) {
      return std::unexpected(database::failure_under("Failed to initialize process", error));
    }
  }
  try {
    database::save_transcript_chunk(*pool, {meeting_id, text, settings->provider, settings->model, 40000, 1000});
  } catch (const std::exception& error) {
    std::string message = summary::transcript_not_saved_message(worker_target, error);
    try {
      // The process row exists by now and would otherwise stay open for a run that never starts.
      // If marking it fails as well, that is only logged, and the first message is still the one
      // returned.
      database::mark_summary_failed(*pool, meeting_id, message, start);
    } catch (const std::exception& error) {
      LOG_ERROR(worker_target, "Failed to mark the summary failed for meeting {}: {}", meeting_id, error.what());
    }
    return std::unexpected(message);
  }
  // The stamp has to be handed over before the run, since the call below returns only when the run
  // is over and a cancel needs it meanwhile.
  if (request.on_stamp) request.on_stamp(start);
  auto token = summary::register_summary_cancellation(app, meeting_id, start);
  const auto& template_id = request.template_id;
  // A template id of blanks alone counts as none.
  std::string chosen = template_id && !trim_whitespace(*template_id).empty() ? *template_id : "standard_meeting";
  summary::process_summary_in_background(summary::SummaryRunRequest{app.shared_from_this(), pool, meeting_id, start,
                                                                    token, text, settings->provider, settings->model,
                                                                    "", chosen, request.summary_language, false});
  std::optional<database::SummaryProcessRow> row;
  try {
    // Reading the result at once relies on the run having finished when the call above returns.
    row = database::get_summary_process(*pool, meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!row) return std::unexpected(app_text(app, "batch.noSummaryResult"));
  // Makes the comparison ignore case, so "COMPLETED" counts as "completed". Any status other than
  // the two below is treated as a failure, even one without a stored error.
  const std::string status = ascii_lowercase(row->status);
  if (status == "completed") return {};
  if (status == "cancelled") return std::unexpected(app_text(app, "batch.summaryCancelled"));
  return std::unexpected(row->error ? render_stored_message(interface_language(app), *row->error)
                                    : app_text(app, "batch.summaryFailedPlain"));
}

// Shared by freshly imported and resumed jobs. The project update comes last, and only after a
// summary that succeeded.
void run_batch_summary_step(App& app, const std::shared_ptr<database::ConnectionPool>& pool,
                            const std::string& meeting_id, const BatchJob& job) {
  BatchQueue& queue = batch_queue(app);
  auto changed = [&] { emit_batch_import_updated(app); };
  const BatchOptions& options = *job.options;

  file_into_batch_project(app, *pool, meeting_id, job);
  // Ends the job before the project update too, so the project's summary is left alone as well.
  if (options.summarize == false) {
    queue.complete(job.id, "batch.doneNoSummary");
    return changed();
  }

  queue.mark_summarizing(job.id);
  changed();
  // Read after the filing step, so that the summary is made from the lines as the glossary pass
  // left them.
  const std::string text = transcript_text(*pool, meeting_id);
  std::expected<void, std::string> summary;
  // Also covers a transcript that could not be read, if its formatted text is blank.
  if (trim_whitespace(text).empty()) {
    summary = std::unexpected(app_text(app, "batch.emptyTranscript"));
  } else if (queue.cancel_requested.load()) {
    summary = std::unexpected(app_text(app, "batch.summaryCancelled"));
  } else {
    std::optional<std::string> language;
    // Blanks around the language are cut, so " de " becomes "de", and blanks alone mean that no
    // language was chosen.
    if (options.summary_language && !trim_whitespace(*options.summary_language).empty())
      language = std::string(trim_whitespace(*options.summary_language));
    // The stamp callback captures locals by reference, which holds because this call waits for the
    // summary to end.
    summary = generate_summary_and_wait(
        app, pool,
        {.meeting_id = meeting_id,
         .text = text,
         .template_id = options.template_id,
         .summary_language = std::move(language),
         .on_stamp = [&](database::UtcTime stamp) { queue.set_summary_stamp(job.id, stamp); }});
  }
  if (!summary) {
    // The cancel flag is read again here, since the cancel may have come while the summary was
    // running.
    queue.finish_summary_failed(job.id, summary.error(), queue.cancel_requested.load());
    return changed();
  }
  if (!job.project_id) {
    queue.complete(job.id, "batch.done");
    return changed();
  }

  queue.mark_updating_project(job.id);
  changed();
  auto updated = projects::update_project_summary(app, *pool, *job.project_id, false);
  // A failure here is recorded as one of the project update; the meeting's own summary is already
  // stored. Otherwise the closing message depends on whether the project still needs a recompute.
  if (!updated) {
    queue.fail_project_update(job.id, updated.error());
  } else if (updated->needs_recompute) {
    queue.complete(job.id, "batch.doneRecompute");
  } else {
    queue.complete(job.id, "batch.doneProjectUpdated");
  }
  changed();
}

}  // namespace tovrinax::batch_import
