/*
 * Turns files into jobs held in one vector and lets a worker move each job through its statuses.
 * Jobs stay in the order they were added; display order, which is also the order of work, is
 * computed on copies. A worker first claims the running flag, then asks repeatedly for the next
 * queued job until none is left, which also gives the flag back. Job changes and reads take the
 * same mutex. Texts are stored as message keys with values and worded only on the way out, so a
 * copy handed to the page follows the current language.
 */
#include "batch_import/queue.hpp"

#include "audio/decode/decoder.hpp"
#include "batch_import/dates.hpp"
#include "core/app.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tovrinax::batch_import {
namespace {

// A path with no last component, such as "/" or "/a/", comes back whole, so the job still has a
// name to show.
std::string path_filename(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) return path;
  return utf8_lossy(p.filename().string());
}

// The empty result for a path without a file name makes batch_job_title fall back to the untitled
// text.
std::string path_stem(const std::string& path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) return "";
  return audio::offered_title(p);
}

std::optional<database::UtcTime> instant_of(const std::string& text) { return database::parse_rfc3339(text); }

// Oldest recording first; unparsable times after the rest; ties by id.
void sort_for_display(std::vector<BatchJob>& jobs) {
  // When both times parse and differ, they decide; if just one parses, it goes first; otherwise
  // the lower id wins. Ids are unique within a queue, so the order is the same on each call.
  std::stable_sort(jobs.begin(), jobs.end(), [](const BatchJob& a, const BatchJob& b) {
    auto ta = instant_of(a.recorded_at);
    auto tb = instant_of(b.recorded_at);
    if (ta && tb && *ta != *tb) return *ta < *tb;
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    return a.id < b.id;
  });
}

// The import stages the page names; any other comes as it is.
constexpr std::string_view known_stages[] = {"copying", "decoding", "vad", "transcribing", "saving", "complete"};

// A job's texts are kept by key and values and worded when the page reads them, so a job done
// before a change of the interface language reads in the new one.
std::string said(std::string_view key, MessagePlaceholders values = {}) {
  return stored_message({{.key = std::string(key), .values = std::move(values)}});
}

// A known stage becomes a stored message of its own, nested as a value in the "batch.transcribing"
// message, so both parts change language together.
std::string stage_said(std::string_view stage) {
  for (auto name : known_stages)
    if (name == stage) return said(fmt::format("batch.stage.{}", name));
  return std::string(stage);
}

// A failure's text as it came, kept by key when it is one of the catalogue's whole texts.
std::string kept(InterfaceLanguage language, const std::string& text) { return stored_form_of(language, text).value_or(text); }

// The job as the page reads it: its kept texts in `language`.
BatchJob worded(BatchJob job, InterfaceLanguage language) {
  job.message = render_stored_message(language, job.message);
  if (job.error) job.error = render_stored_message(language, *job.error);
  for (auto& warning : job.warnings) warning = render_stored_message(language, warning);
  return job;
}

}  // namespace

std::string format_transcript_lines(const std::vector<TranscriptLine>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (i > 0) out += '\n';
    if (row.start_seconds) {
      // Minutes are not carried into hours: 3725.9 is floored to 3725, giving 62 and 5, so
      // "[62:05]". A negative start is raised to 0 first, because casting a negative double to an
      // unsigned type is undefined.
      const auto whole = static_cast<std::uint64_t>(std::floor(std::max(*row.start_seconds, 0.0)));
      out += fmt::format("[{:02}:{:02}]", whole / 60, whole % 60);
    } else {
      out += row.timestamp;
    }
    out += ' ';
    out += trim_whitespace(row.text);
  }
  return out;
}

std::string format_recorded_at(database::UtcTime instant) { return database::format_time_stamp(instant); }

// A title that is given but blank does not fall back to the file name: "   " trims to nothing and
// becomes the untitled text.
std::string batch_job_title(InterfaceLanguage language, const std::optional<std::string>& given, const std::string& path) {
  std::string title(trim_whitespace(given ? *given : path_stem(path)));
  if (title.empty()) title = lookup_message(language, "batch.untitled");
  return title;
}

std::size_t BatchQueue::enqueue(const std::vector<BatchRequestFile>& files, const BatchOptions& options) {
  return add_jobs(files, options, false);
}

// Without a `source_id` there is no meeting to resume, so nothing is added and the answer is
// false.
bool BatchQueue::enqueue_saved(const BatchRequestFile& file, const BatchOptions& options) {
  return file.source_id && add_jobs({file}, options, true) == 1;
}

std::size_t BatchQueue::add_jobs(const std::vector<BatchRequestFile>& files, const BatchOptions& options, bool saved) {
  // One immutable copy of the options is shared by the jobs of this call, so later changes to the
  // caller's object do not reach them.
  auto shared = std::make_shared<const BatchOptions>(options);
  std::optional<std::string> project_id;
  if (options.project_id && !trim_whitespace(*options.project_id).empty()) project_id = options.project_id;

  // Held over the whole loop, so checking for duplicates and appending are one step. Files later
  // in the list also see the jobs appended for earlier ones.
  std::lock_guard lock(mutex_);
  auto unfinished_with = [&](auto&& matches) {
    return std::any_of(jobs_.begin(), jobs_.end(),
                       [&](const BatchJob& job) { return is_unfinished(job.status) && matches(job); });
  };
  std::size_t added = 0;
  for (const auto& file : files) {
    // Paths are compared as plain text. A finished job does not count, so a file can be imported
    // again after it is done, failed, cancelled or skipped.
    if (unfinished_with([&](const BatchJob& job) { return job.path == file.path; })) continue;

    std::string filename = path_filename(file.path);
    std::optional<database::UtcTime> when;
    if (file.recorded_at) when = database::parse_rfc3339(*file.recorded_at);
    // The recording time is taken from the request if it parses, else from the file's name or
    // modification time, else from the clock. The job therefore gets a time to be sorted by in any
    // case.
    if (!when) {
      if (auto chosen = file_date_from_name_or_mtime(filename, file_modified_time(file.path))) when = chosen->instant;
    }
    if (!when) when = database::utc_now();

    std::string title = batch_job_title(language_->get(), file.title, file.path);
    std::string unique = title;
    // Three unfinished jobs titled "a" become "a", "a (2)" and "a (3)". The first free number is
    // taken, so one released by a finished job is used again.
    for (int n = 2; unfinished_with([&](const BatchJob& job) { return job.title == unique; }); ++n)
      unique = fmt::format("{} ({})", title, n);

    BatchJob job;
    job.id = next_job_id_++;
    job.path = file.path;
    job.filename = std::move(filename);
    job.title = std::move(unique);
    job.recorded_at = format_recorded_at(*when);
    job.project_id = project_id;
    job.message = said("batch.queued");
    job.source_id = file.source_id;
    job.options = shared;
    if (saved) {
      // The meeting exists already, so the job carries its id from the start instead of waiting
      // for set_meeting.
      job.meeting_id = file.source_id;
      job.resume_after_skip = true;
    }
    jobs_.push_back(std::move(job));
    ++added;
  }
  return added;
}

// Wording happens on the copy after the lock is released, so rendering many jobs does not hold up
// the worker.
BatchQueueState BatchQueue::snapshot() const {
  auto state = kept_snapshot();
  const auto language = language_->get();
  for (auto& job : state.jobs) job = worded(std::move(job), language);
  return state;
}

BatchQueueState BatchQueue::kept_snapshot() const {
  BatchQueueState state;
  {
    // Jobs and flag are read under one lock so that they belong to the same moment; the sort,
    // which parses times at each comparison, runs on the copy outside it.
    std::lock_guard lock(mutex_);
    state.jobs = jobs_;
    state.running = worker_running_;
  }
  sort_for_display(state.jobs);
  return state;
}

std::optional<BatchJob> BatchQueue::find(std::uint64_t id) const {
  const auto language = language_->get();
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_)
    if (job.id == id) return worded(job, language);
  return std::nullopt;
}

// Narrower than is_file_in_queue: only the two steps after the import count, so a job still
// transcribing, or queued again, gives false.
bool BatchQueue::is_meeting_in_queue(std::string_view meeting_id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const BatchJob& job) {
    return job.meeting_id == meeting_id &&
           (job.status == BatchJobStatus::summarizing || job.status == BatchJobStatus::updating_project);
  });
}

bool BatchQueue::is_file_in_queue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return std::any_of(jobs_.begin(), jobs_.end(), [&](const BatchJob& job) {
    // Before the import has saved a meeting there is no meeting id, so the job is also matched by
    // the source it came from.
    return is_unfinished(job.status) && (job.meeting_id == key || job.source_id == key);
  });
}

std::optional<std::uint64_t> BatchQueue::current_job_id() const {
  std::lock_guard lock(mutex_);
  for (const auto& job : jobs_)
    if (is_active(job.status)) return job.id;
  return std::nullopt;
}

// Only looks: it neither takes the job nor touches the worker flag. The order is the one
// next_or_release_worker uses.
std::optional<std::uint64_t> BatchQueue::next_queued_job() const {
  auto state = snapshot();
  for (const auto& job : state.jobs)
    if (job.status == BatchJobStatus::queued) return job.id;
  return std::nullopt;
}

bool BatchQueue::claim_worker() {
  std::lock_guard lock(mutex_);
  if (worker_running_) return false;
  worker_running_ = true;
  return true;
}

// Finding nothing queued and clearing the flag happen under one lock. A job added just before is
// returned here; one added just after finds the flag clear, so claim_worker succeeds for it. The
// returned job stays queued, so the caller must change its status before asking again or it gets
// the same id.
std::optional<std::uint64_t> BatchQueue::next_or_release_worker() {
  std::lock_guard lock(mutex_);
  std::vector<BatchJob> queued;
  for (const auto& job : jobs_)
    if (job.status == BatchJobStatus::queued) queued.push_back(job);
  if (queued.empty()) {
    worker_running_ = false;
    return std::nullopt;
  }
  sort_for_display(queued);
  return queued.front().id;
}

template <class F>
void BatchQueue::update(std::uint64_t id, F&& change) {
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) {
    if (job.id == id) {
      change(job);
      return;
    }
  }
}

void BatchQueue::mark_transcribing(std::uint64_t id) {
  update(id, [this](BatchJob& job) {
    job.status = BatchJobStatus::transcribing;
    job.progress = 0;
    job.message = said("batch.waitingToTranscribe");
  });
}

void BatchQueue::set_transcribe_progress(std::uint64_t id, std::string_view stage, std::uint32_t percentage) {
  update(id, [&](BatchJob& job) {
    // Progress can arrive after the job has moved on; without this check it would overwrite the
    // message of a later step or of a cancellation.
    if (job.status != BatchJobStatus::transcribing) return;
    job.progress = std::min<std::uint32_t>(percentage, 100);
    job.message = said("batch.transcribing", {{"stage", stage_said(stage)}});
  });
}

// Records the imported meeting without changing the status; the next mark_ call or an ending does
// that.
void BatchQueue::set_meeting(std::uint64_t id, const std::string& meeting_id) {
  update(id, [&](BatchJob& job) {
    job.progress = 100;
    job.meeting_id = meeting_id;
  });
}

void BatchQueue::warn_about_file(std::uint64_t id, const std::string& warning, const std::string& next_step) {
  update(id, [&](BatchJob& job) {
    for (const auto* text : {&warning, &next_step})
      if (!text->empty()) job.warnings.push_back(kept(language_->get(), *text));
  });
}

void BatchQueue::skip(std::uint64_t id, const std::string& reason) {
  update(id, [&](BatchJob& job) {
    job.status = BatchJobStatus::skipped;
    // Only the exact text "short" selects the short message; any other reason reads as too quiet.
    // The reason itself is kept unchanged beside it.
    job.message = said(reason == "short" ? "batch.skippedShort" : "batch.skippedQuiet");
    job.skip_reason = reason;
  });
}

// Separate from requeue_skipped, which leaves the reason on the job when it goes back to the
// queue.
void BatchQueue::clear_skip_reason(std::uint64_t id) {
  update(id, [](BatchJob& job) { job.skip_reason.reset(); });
}

void BatchQueue::set_project(std::uint64_t id, const std::optional<std::string>& project_id) {
  update(id, [&](BatchJob& job) { job.project_id = project_id; });
}

void BatchQueue::fail_transcription(std::uint64_t id, const std::string& error, bool cancelled) {
  update(id, [&](BatchJob& job) {
    job.status = cancelled ? BatchJobStatus::cancelled : BatchJobStatus::failed;
    job.message = said(cancelled ? "batch.cancelled" : "batch.transcriptionFailed");
    // A cancellation is not shown as an error, so the text passed in is dropped and an earlier
    // error is cleared.
    job.error = cancelled ? std::nullopt : std::optional<std::string>(kept(language_->get(), error));
  });
}

void BatchQueue::fail_database_not_ready(std::uint64_t id) {
  update(id, [this](BatchJob& job) {
    job.status = BatchJobStatus::failed;
    job.error = said("db.notReady");
  });
}

void BatchQueue::cancel(std::uint64_t id) {
  update(id, [this](BatchJob& job) {
    job.status = BatchJobStatus::cancelled;
    job.message = said("batch.cancelled");
  });
}

void BatchQueue::mark_summarizing(std::uint64_t id) {
  update(id, [this](BatchJob& job) {
    job.status = BatchJobStatus::summarizing;
    job.progress = 0;
    job.message = said("batch.summarizing");
  });
}

void BatchQueue::mark_applying_glossary(std::uint64_t id) {
  // The glossary step has no status of its own: status and progress stay as they are.
  update(id, [this](BatchJob& job) { job.message = said("batch.applyingGlossary"); });
}

void BatchQueue::finish_summary_failed(std::uint64_t id, const std::string& text, bool cancelled) {
  update(id, [&](BatchJob& job) {
    job.status = cancelled ? BatchJobStatus::cancelled : BatchJobStatus::failed;
    job.message = said(cancelled ? "batch.cancelledKeptTranscript" : "batch.summaryFailed");
    job.error = cancelled ? std::nullopt : std::optional<std::string>(kept(language_->get(), text));
  });
}

void BatchQueue::mark_updating_project(std::uint64_t id) {
  update(id, [this](BatchJob& job) {
    job.status = BatchJobStatus::updating_project;
    job.progress = 0;
    job.message = said("batch.updatingProject");
  });
}

void BatchQueue::fail_project_update(std::uint64_t id, const std::string& text) {
  update(id, [&](BatchJob& job) {
    job.status = BatchJobStatus::failed;
    job.message = said("batch.projectUpdateFailed");
    job.error = kept(language_->get(), text);
  });
}

void BatchQueue::warn_project(std::uint64_t id, const std::string& text) {
  // The reason is nested as a value in the outer message, so both are worded in the language in
  // force when read.
  update(id, [&](BatchJob& job) { job.warnings.push_back(said("batch.notFiled", {{"error", kept(language_->get(), text)}})); });
}

void BatchQueue::complete(std::uint64_t id, std::string_view message_key) {
  update(id, [&](BatchJob& job) {
    job.status = BatchJobStatus::done;
    job.progress = 100;
    job.message = said(message_key);
  });
}

void BatchQueue::set_summary_stamp(std::uint64_t id, database::UtcTime stamp) {
  update(id, [&](BatchJob& job) { job.summary_stamp = stamp; });
}

// Only queued jobs are cancelled here. An active job keeps its status, to be ended by the call
// that reports its outcome, and the returned work tells the caller what to stop once the lock is
// gone. The class itself does not reset `cancel_requested`.
BatchQueue::CancelWork BatchQueue::cancel_all() {
  cancel_requested.store(true);
  CancelWork work;
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) {
    switch (job.status) {
      case BatchJobStatus::queued:
        job.status = BatchJobStatus::cancelled;
        job.message = said("batch.cancelled");
        work.cancelled_paths.push_back(job.path);
        break;
      case BatchJobStatus::transcribing:
        work.transcribing = true;
        break;
      case BatchJobStatus::summarizing:
        // The meeting id and the stamp together name the summary run; while either is unset there
        // is none to report.
        if (job.meeting_id && job.summary_stamp) work.summary = std::make_pair(*job.meeting_id, *job.summary_stamp);
        break;
      default:
        break;
    }
  }
  return work;
}

// Skipped jobs count as finished and go too, after which requeue_skipped can no longer find them.
void BatchQueue::clear_finished() {
  std::lock_guard lock(mutex_);
  std::erase_if(jobs_, [](const BatchJob& job) { return !is_unfinished(job.status); });
}

void BatchQueue::requeue_skipped(const std::vector<std::uint64_t>& ids) {
  std::lock_guard lock(mutex_);
  for (auto& job : jobs_) {
    // Ids that are unknown or belong to a job in another status are ignored. The job keeps its id
    // and recording time, and so its place in the order.
    if (job.status != BatchJobStatus::skipped || std::find(ids.begin(), ids.end(), job.id) == ids.end()) continue;
    job.status = BatchJobStatus::queued;
    job.resume_after_skip = true;
    job.message = said("batch.waiting");
  }
}

BatchQueue& batch_queue(App& app) {
  if (auto queue = app.state().try_get<BatchQueue>()) return *queue;
  // The queue shares the App's language setting rather than copying its value, so a later switch
  // reaches texts already stored.
  app.state().manage(std::make_shared<BatchQueue>(app.state().get_or_make<InterfaceLanguageSetting>()));
  return *app.state().try_get<BatchQueue>();
}

void emit_batch_import_updated(App& app) {
  // The snapshot is complete and the mutex free before the event goes out, so a listener may call
  // the queue.
  app.events().emit<"batch-import-updated">(batch_queue(app).snapshot());
}

}  // namespace tovrinax::batch_import
