/*
 * Connects the interface to the App's batch queue through named commands. Picking or inspecting
 * files only reads them and answers with previews, while starting and requeueing put jobs in the
 * queue and then make sure a worker runs. Each command that changes the queue announces the change
 * with an update event and answers with a snapshot of the queue. The queue belongs to the App, so
 * two Apps never see each other's jobs.
 */
#include "batch_import/register.hpp"

#include "audio/decode/decoder.hpp"
#include "audio/import_flags.hpp"
#include "batch_import/dates.hpp"
#include "batch_import/queue.hpp"
#include "batch_import/worker.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "platform/desktop/dialogs.hpp"
#include "projects/pending_services.hpp"
#include "projects/project_membership.hpp"
#include "batch_import/phone_inbox.hpp"
#include "records/text_basics.hpp"
#include "summary_service/service.hpp"
#include "text/file_dialog.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace tovrinax::batch_import {
namespace {

constexpr std::string_view import_target = "app_lib::audio::import";

// The picker's one filter, named in the interface language; the single-file import offers the same
// kinds of file.
platform::FileFilter batch_audio_filter(const App& app) {
  return {app_text(app, "fileDialog.audioFilter"), {"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"}};
}

// A file that cannot be probed still gets a row: its error is filled in, duration and size are 0,
// and the date and title are worked out without the probe.
BatchFileInfo batch_file_info(InterfaceLanguage language, const std::string& path) {
  std::filesystem::path p(path);
  // A path with no last component, such as "talks/", is shown whole.
  std::string filename = p.has_filename() ? utf8_lossy(p.filename().string()) : path;
  auto probe = audio::probe_audio_file(language, path);
  auto chosen = file_date_from_name_or_mtime(filename, file_modified_time(p));
  if (chosen) chosen = recording_start(std::move(*chosen), probe ? probe->duration_seconds : 0.0);
  return BatchFileInfo{
      .path = path,
      .filename = std::move(filename),
      // What the job will be called, so the dialog shows the title the meeting gets.
      .title = batch_job_title(language, std::nullopt, path),
      .recorded_at = chosen ? std::optional(format_recorded_at(chosen->instant)) : std::nullopt,
      .date_source = chosen ? std::optional(chosen->source) : std::nullopt,
      .duration_seconds = probe ? probe->duration_seconds : 0.0,
      .size_bytes = probe ? probe->size_bytes : 0,
      .error = probe ? std::nullopt : std::optional(probe.error()),
  };
}

// Dated files first, oldest first; undated ones keep their order after them.
std::vector<BatchFileInfo> inspect_batch_files(InterfaceLanguage language, const std::vector<std::string>& paths) {
  // The sort key is parsed back from the formatted date, so a row whose date does not parse counts
  // as undated. For example, A undated, B of 2 May, C of 1 May and D undated come out as C, B, A,
  // D.
  std::vector<std::pair<std::optional<database::UtcTime>, BatchFileInfo>> entries;
  for (const auto& path : paths) {
    BatchFileInfo info = batch_file_info(language, path);
    std::optional<database::UtcTime> when;
    if (info.recorded_at) when = database::parse_rfc3339(*info.recorded_at);
    entries.emplace_back(when, std::move(info));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    // Two undated rows compare as equal both ways, which is what lets the stable sort keep their
    // given order.
    if (a.first && b.first) return *a.first < *b.first;
    return a.first.has_value() && !b.first.has_value();
  });
  std::vector<BatchFileInfo> out;
  for (auto& entry : entries) out.push_back(std::move(entry.second));
  return out;
}

BatchQueueState queue_answer(App& app) { return batch_queue(app).snapshot(); }

std::vector<BatchFileInfo> pick_files(CommandContext& ctx) {
  platform::OpenFileOptions options;
  options.title = app_text(ctx.app(), "fileDialog.batchFiles");
  options.filters = {batch_audio_filter(ctx.app())};
  options.multiple = true;
  auto chosen = choose_files(ctx.app(), import_target, options);
  std::vector<std::string> paths;
  for (const auto& path : chosen) paths.push_back(path.string());
  // The lambda may capture locals by reference because run_blocking hands back its result before
  // this function returns.
  return ctx.app().runtime().run_blocking([&] { return inspect_batch_files(interface_language(ctx.app()), paths); });
}

std::vector<BatchFileInfo> inspect_files(CommandContext& ctx, Arg<"paths", std::vector<std::string>> paths) {
  return ctx.app().runtime().run_blocking([&] { return inspect_batch_files(interface_language(ctx.app()), *paths); });
}

// Checks everything before touching the queue, so a refused start adds no job.
BatchQueueState start_batch(CommandContext& ctx, Arg<"files", std::vector<BatchRequestFile>> given,
                            Arg<"options", std::optional<BatchOptions>> chosen) {
  auto files = *std::move(given);
  auto options = chosen->value_or(BatchOptions{});
  if (files.empty()) throw CommandError(app_text(ctx.app(), "batch.noFiles"));
  if (options.project_id && !trim_whitespace(*options.project_id).empty()) {
    auto pool = database::command_pool(ctx);
    auto project = ctx.app().runtime().run_blocking([&] { return projects::load_project(interface_language(ctx.app()), *pool, *options.project_id); });
    // The outer result fails when the lookup itself failed; an empty inner value means that no
    // such project exists.
    if (!project) throw CommandError(project.error());
    if (!*project) throw CommandError(app_text(ctx.app(), "project.notFound"));
  }
  // A source id sent by the caller is dropped here, since run_job would otherwise pass it on to
  // the import.
  for (auto& file : files) file.source_id.reset();
  // The jobs must be queued before the worker starts: a worker that finds no job gives up its
  // claim and ends.
  batch_queue(ctx.app()).enqueue(files, options);
  start_batch_worker_once(ctx.app());
  BatchQueueState answer = queue_answer(ctx.app());
  emit_batch_import_updated(ctx.app());
  return answer;
}

BatchQueueState cancel_batch(CommandContext& ctx) {
  // The queue is cancelled before the batch flag is read, while the worker claims its run before
  // it looks at the cancel. Whichever side comes second therefore sees the other.
  auto work = batch_queue(ctx.app()).cancel_all();
  // Only the batch's own import is stopped: a job that waits for a single-file import leaves it
  // running and ends cancelled when it sees the batch's cancel.
  audio::FileJobs& jobs = audio::file_jobs(ctx.app());
  if (work.transcribing && jobs.IN_BATCH_IMPORT_JOB.load()) {
    LOG_INFO(import_target, "Import cancel requested");
    jobs.IMPORT_CANCEL_REQUESTED.store(true);
  }
  if (work.summary) summary::cancel_summary_generation(ctx.app(), work.summary->first, work.summary->second);
  // The false tells the inbox that these files were not imported, as in run_job.
  for (const auto& path : work.cancelled_paths)
    remove_phone_inbox_file(ctx.app(), path, false, app_text(ctx.app(), "phone.importCancelled"));
  emit_batch_import_updated(ctx.app());
  return queue_answer(ctx.app());
}

BatchQueueState clear_finished(CommandContext& ctx) {
  batch_queue(ctx.app()).clear_finished();
  emit_batch_import_updated(ctx.app());
  return queue_answer(ctx.app());
}

// A requeued job already has its meeting, so run_job takes it straight to the summary step instead
// of importing it again. The worker may have ended since the job was skipped, hence the start.
BatchQueueState process_skipped(CommandContext& ctx, Arg<"jobIds", std::vector<std::uint64_t>> job_ids) {
  batch_queue(ctx.app()).requeue_skipped(*job_ids);
  start_batch_worker_once(ctx.app());
  emit_batch_import_updated(ctx.app());
  return queue_answer(ctx.app());
}

}  // namespace

void register_batch_import(App& app) {
  // Lets the projects code ask whether a meeting is still in the queue. The lambda refers to the
  // App whose state holds it.
  app.state().manage(std::make_shared<projects::BatchQueueProbe>(projects::BatchQueueProbe{
      [&app](std::string_view meeting_id) { return batch_queue(app).is_meeting_in_queue(meeting_id); }}));

  auto& table = app.commands();
  // Callers reach the commands by these strings, so renaming one breaks them.
  table.add("batch_import_pick_files", RunMode::task, pick_files);
  table.add("batch_import_inspect", RunMode::task, inspect_files);
  table.add("batch_import_start", RunMode::task, start_batch);
  // Status changes nothing and so emits no update.
  table.add("batch_import_status", RunMode::task, [](CommandContext& ctx) { return queue_answer(ctx.app()); });
  table.add("batch_import_cancel", RunMode::task, cancel_batch);
  table.add("batch_import_clear", RunMode::task, clear_finished);
  table.add("batch_import_process_skipped", RunMode::task, process_skipped);
}

}  // namespace tovrinax::batch_import
