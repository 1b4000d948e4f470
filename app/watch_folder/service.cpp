#include "watch_folder/service.hpp"

#include "audio/decode/decoder.hpp"
#include "audio/recording/recording_session.hpp"
#include "batch_import/dates.hpp"
#include "batch_import/queue.hpp"
#include "batch_import/worker.hpp"
#include "cleanup/cleanup_check.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "core/uuid.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "notifications/manager.hpp"
#include "notifications/system.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/numbers.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace tovrinax::watch_folder {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view target = "app_lib::watch_folder";

std::string text_of(const fs::path& path) { return utf8_lossy(path.string()); }

std::optional<FileTime> modified_time(const struct stat& facts) {
  return FileTime(std::chrono::seconds(facts.st_mtim.tv_sec) + std::chrono::nanoseconds(facts.st_mtim.tv_nsec));
}

std::expected<std::int64_t, std::string> count_live_rows_with_hash(database::ConnectionPool& pool,
                                                                   const std::string& digest) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT COUNT(*) FROM watch_imports WHERE hash = ? AND status != 'failed'", digest);
    if (!row.step()) return 0;
    return row.get<std::int64_t>(0);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// A move that stopped after its file was recorded but before the source was deleted: the row
// names this source and its copy lies complete at its destination.
bool recorded_move_of(database::ConnectionPool& pool, const std::string& digest, const fs::path& source,
                      std::uint64_t size) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT dest_path FROM watch_imports WHERE hash = ? AND source_path = ? AND status != 'failed' AND dest_path != ''",
        digest, text_of(source));
    while (row.step()) {
      fs::path copy(row.get<std::string>(0));
      std::error_code error;
      if (fs::file_size(copy, error) == size && !error && file_sha256_hex(copy).value_or("") == digest) return true;
    }
  } catch (const std::exception& error) {
    LOG_WARN(target, "Failed to look for an earlier import of {}: {}", text_of(source), error.what());
  }
  return false;
}

// Shorter than the cleanup settings' minimum length: imported without a summary, for review.
bool is_short_recording(const WatchImport& file, double short_recording_limit) {
  return file.duration_seconds > 0 && file.duration_seconds < short_recording_limit;
}

// What the batch queue does with a found file: its folder's project and language (none when the
// folder was removed), and a summary unless the recording is short.
BatchOptions batch_options_for(const WatchImport& file, const std::vector<WatchFolder>& folders,
                               double short_recording_limit) {
  BatchOptions options;
  auto folder = std::find_if(folders.begin(), folders.end(), [&](const WatchFolder& f) { return f.id == file.folder_id; });
  if (folder != folders.end()) {
    options.project_id = folder->project_id;
    if (!folder->language.empty()) options.language = folder->language;
  }
  options.summarize = !is_short_recording(file, short_recording_limit);
  return options;
}

std::expected<bool, std::string> meeting_exists(database::ConnectionPool& pool, const std::optional<std::string>& id) {
  if (!id) return false;
  try {
    auto connection = pool.acquire();
    return connection->query("SELECT 1 FROM meetings WHERE id = ?", *id).step();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::string notification_body(InterfaceLanguage language, std::size_t count, const std::string& title) {
  if (count == 1) return lookup_message(language, "watch.phoneDoneOne", {{"title", title}});
  return lookup_message(language, "watch.phoneDoneMany", {{"n", written_number(language, count)}, {"title", title}});
}

}  // namespace

void emit_watch_folder_updated(App& app) { app.events().emit<"watch-folder-updated">(NoDetails{}); }

WatchFolderService::WatchFolderService(App& app, WatchTiming timing) : app_(app), timing_(timing) {}

void WatchFolderService::start() {
  app_.runtime().spawn_after(timing_.start_delay, [self = shared_from_this()] {
    self->app_.runtime().spawn_blocking([self] { self->cycle(); });
  });
}

void WatchFolderService::stop() { stopped_.store(true); }

void WatchFolderService::cycle() {
  if (stopped_.load()) return;
  if (auto pool = database::library_pool(app_)) {
    if (auto moved = ingest(*pool); !moved) LOG_WARN(target, "watch folder scan failed: {}", moved.error());
    (void)process_waiting(*pool);
    (void)complete_finished(*pool);
  }
  if (stopped_.load()) return;
  app_.runtime().spawn_after(timing_.interval, [self = shared_from_this()] {
    self->app_.runtime().spawn_blocking([self] { self->cycle(); });
  });
}

std::string WatchFolderService::kept_text(const std::string& text) const {
  return stored_form_of(interface_language(app_), text).value_or(text);
}

void WatchFolderService::set_folder_error(const std::string& id, const std::string& text) {
  std::lock_guard lock(mutex_);
  folder_errors_[id] = text;
}

std::map<std::string, std::string> WatchFolderService::folder_errors() const {
  std::map<std::string, std::string> errors;
  {
    std::lock_guard lock(mutex_);
    errors = folder_errors_;
  }
  // Kept in the stored form where the service words them, so a change of language shows at once.
  const auto language = interface_language(app_);
  for (auto& [id, text] : errors) text = render_stored_message(language, text);
  return errors;
}

void WatchFolderService::forget_ignored(const std::string& path) {
  std::lock_guard lock(mutex_);
  ignored_files_.erase(path);
}

std::expected<std::uint64_t, std::string> WatchFolderService::ingest(database::ConnectionPool& pool) {
  std::lock_guard step(step_mutex_);
  auto folders = TRY(load_watch_folders(pool));
  std::uint64_t moved = 0;
  std::set<fs::path> listed;
  for (const auto& folder : folders) {
    if (!folder.enabled) continue;
    std::error_code error;
    if (!fs::is_directory(folder.source_path, error)) {
      set_folder_error(folder.id, stored_message({{.key = "watch.sourceMissing", .values = {{"path", folder.source_path}}}}));
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      folder_errors_.erase(folder.id);
    }
    auto paths = walk_watch_folder(folder.source_path, folder.include_subfolders, folder.dest_path);
    std::vector<fs::path> ready;
    {
      std::lock_guard lock(mutex_);
      for (const auto& path : paths) {
        listed.insert(path);
        struct stat facts {};
        if (::stat(path.c_str(), &facts) != 0) continue;
        const auto size = static_cast<std::uint64_t>(facts.st_size);
        if (auto ignored = ignored_files_.find(text_of(path)); ignored != ignored_files_.end() && ignored->second == size)
          continue;
        if (is_settled(settle_entries_, path, size, modified_time(facts), std::chrono::steady_clock::now(),
                       timing_.settle))
          ready.push_back(path);
      }
    }
    for (const auto& path : ready) ingest_file(pool, folder, path, moved);
  }
  {
    std::lock_guard lock(mutex_);
    std::erase_if(settle_entries_, [&](const auto& entry) { return !listed.contains(entry.first); });
  }
  return moved;
}

void WatchFolderService::ingest_file(database::ConnectionPool& pool, const WatchFolder& folder, const fs::path& path,
                                     std::uint64_t& moved) {
  auto file_failure = [&](const std::string& text) {
    LOG_WARN(target, "watch folder: a file could not be imported ({})", render_stored_message(InterfaceLanguage::en, text));
    set_folder_error(folder.id, kept_text(text));
  };
  // The meeting library's own words go to the log; the folder's error names the kind they tell.
  auto library_failure = [&](const std::string& text) {
    LOG_WARN(target, "watch folder: a file could not be imported ({})", text);
    set_folder_error(folder.id,
                     failure_text(InterfaceLanguage::en, library_failure_kind(text).value_or(FailureKind::library_failed)));
  };
  // A sync client or recorder still writing the file: try again next cycle.
  if (is_open_for_writing(path)) return;
  std::error_code error;
  const std::uint64_t size = fs::file_size(path, error);
  const std::uint64_t known_size = error ? 0 : size;
  auto digest = file_sha256_hex(path);
  if (!digest) return file_failure(move_step_failure("watch.cannotReadSource", digest.error()));
  auto live = count_live_rows_with_hash(pool, *digest);
  if (!live) return library_failure(live.error());
  if (*live > 0) {
    if (recorded_move_of(pool, *digest, path, known_size) && ::unlink(path.c_str()) == 0) {
      LOG_INFO(target, "watch folder: finished an interrupted move of a recorded file");
      return;
    }
    std::lock_guard lock(mutex_);
    ignored_files_[text_of(path)] = known_size;
    return;
  }

  // Until the move has measured the recording, its date as the name or the modified time gives it.
  auto recorded = batch_import::file_recording_date(path, 0);
  const std::string now = database::now_time_stamp();
  WatchImport row{new_uuid_v4(),
                  folder.id,
                  *digest,
                  utf8_lossy(path.filename().string()),
                  text_of(path),
                  "",
                  std::nullopt,
                  folder.mode == "auto" ? "waiting" : "pending",
                  std::nullopt,
                  recorded ? std::optional<std::string>(database::format_time_stamp(*recorded)) : std::nullopt,
                  0,
                  now,
                  now};
  bool row_recorded = false;
  bool insert_failed = false;
  // The file is recorded before its source is deleted, so a crash in between leaves a source that
  // the next pass recognises (recorded_move_of) instead of a copy nobody processes.
  auto outcome = move_with_verification(path, folder.dest_path, *digest, [&](const MoveOutcome& copy) {
    WatchImport moved_row = row;
    moved_row.dest_path = text_of(copy.target);
    auto probe = audio::probe_audio_file(interface_language(app_), moved_row.dest_path);
    moved_row.duration_seconds = probe ? probe->duration_seconds : 0;
    // Read from the source, which keeps its modified time until it is deleted after this.
    if (auto start = batch_import::file_recording_date(path, moved_row.duration_seconds))
      moved_row.recorded_at = database::format_time_stamp(*start);
    auto inserted = insert_watch_import(pool, moved_row);
    if (!inserted) {
      insert_failed = true;
      return inserted;
    }
    row = std::move(moved_row);
    row_recorded = true;
    return inserted;
  });
  if (!outcome) {
    // The row could not be written: nothing is remembered, the file is tried again (the copy
    // already in the destination is taken over then).
    if (insert_failed) return library_failure(outcome.error());
    if (row_recorded) {
      (void)set_watch_import_status(pool, row.id, {.status = "failed", .error = kept_text(outcome.error())});
    } else {
      WatchImport failed = row;
      failed.status = "failed";
      failed.error = kept_text(outcome.error());
      (void)insert_watch_import(pool, failed);
    }
    {
      std::lock_guard lock(mutex_);
      ignored_files_[text_of(path)] = known_size;
    }
    emit_watch_folder_updated(app_);
    return file_failure(outcome.error());
  }
  LOG_INFO(target, "watch folder: moved one recording ({} bytes)", outcome->size);
  emit_watch_folder_updated(app_);
  ++moved;
}

std::expected<void, std::string> WatchFolderService::process_waiting(database::ConnectionPool& pool) {
  std::lock_guard step(step_mutex_);
  if (audio::is_recording(app_)) return {};
  auto waiting = TRY(list_watch_imports_by_status(pool, {"waiting"}));
  if (waiting.empty()) return {};
  auto folders = TRY(load_watch_folders(pool));
  const double short_recording_limit = load_app_cleanup_settings(app_).min_minutes * 60.0;
  for (const auto& file : waiting) {
    const bool is_short = is_short_recording(file, short_recording_limit);
    // The meeting is named before its import, so a start after a crash finds it if it was saved
    // and finishes it instead of making a second meeting of the same recording.
    const std::string meeting_id = file.meeting_id.value_or(fmt::format("meeting-{}", new_uuid_v4()));
    batch_import::batch_queue(app_).enqueue({{file.dest_path, std::nullopt, file.recorded_at, meeting_id}},
                                            batch_options_for(file, folders, short_recording_limit));
    batch_import::start_batch_worker_once(app_);
    batch_import::emit_batch_import_updated(app_);
    auto changed = set_watch_import_status(
        pool, file.id, {.status = is_short ? "processing_short" : "processing", .meeting_id = meeting_id});
    if (!changed) return changed;
  }
  emit_watch_folder_updated(app_);
  return {};
}

std::expected<void, std::string> WatchFolderService::complete_finished(database::ConnectionPool& pool) {
  using batch_import::BatchJobStatus;
  std::lock_guard step(step_mutex_);
  auto running = TRY(list_watch_imports_by_status(pool, {"processing", "processing_short"}));
  if (running.empty()) return {};
  // The jobs' texts as the queue keeps them: a stored error reads in the language of the moment it is shown.
  auto queue = batch_import::batch_queue(app_).kept_snapshot();
  std::optional<std::vector<WatchFolder>> folders;
  struct Finished {
    std::string title;
    std::optional<std::string> meeting_id;
  };
  std::vector<Finished> finished;
  std::size_t settled = 0;
  for (const auto& file : running) {
    const batch_import::BatchJob* job = nullptr;
    for (auto it = queue.jobs.rbegin(); it != queue.jobs.rend(); ++it)
      if (it->path == file.dest_path) {
        job = &*it;
        break;
      }
    std::expected<void, std::string> changed;
    ++settled;
    if (!job) {
      // The queue lost the job to a restart. A meeting its import saved is finished from there;
      // otherwise the file is imported again, under the same meeting id.
      auto saved = meeting_exists(pool, file.meeting_id);
      if (!saved) return std::unexpected(saved.error());
      if (*saved) {
        if (!folders) folders = TRY(load_watch_folders(pool));
        const double short_recording_limit = load_app_cleanup_settings(app_).min_minutes * 60.0;
        batch_import::batch_queue(app_).enqueue_saved({file.dest_path, std::nullopt, file.recorded_at, file.meeting_id},
                                                      batch_options_for(file, *folders, short_recording_limit));
        batch_import::start_batch_worker_once(app_);
        batch_import::emit_batch_import_updated(app_);
        LOG_INFO(target, "watch folder: a recording saved before the program stopped is finished");
        continue;
      }
      changed = set_watch_import_status(pool, file.id, {.status = "waiting"});
    } else if (job->status == BatchJobStatus::failed || job->status == BatchJobStatus::cancelled) {
      changed = set_watch_import_status(pool, file.id, {.status = "failed",
                                                        .error = job->error,
                                                        .meeting_id = job->meeting_id});
    } else if (job->status == BatchJobStatus::done || job->status == BatchJobStatus::skipped) {
      // A skipped job saved its meeting without a summary: left for the user to check.
      const bool review = file.status == "processing_short" || job->status == BatchJobStatus::skipped;
      changed = set_watch_import_status(pool, file.id, {.status = review ? "review" : "done",
                                                        .meeting_id = job->meeting_id});
      finished.push_back({job->title, job->meeting_id});
    } else {
      --settled;
      continue;
    }
    if (!changed) return changed;
  }
  if (finished.empty()) {
    // A failed job changes its file without a notice; the page still reloads.
    if (settled > 0) emit_watch_folder_updated(app_);
    return {};
  }

  std::string title = finished.front().title;
  if (finished.front().meeting_id) {
    try {
      auto connection = pool.acquire();
      auto row = connection->query("SELECT title FROM meetings WHERE id = ?", *finished.front().meeting_id);
      if (row.step()) {
        if (auto stored = row.get<std::optional<std::string>>(0); stored && !stored->empty()) title = *stored;
      }
    } catch (const std::exception& error) {
      LOG_WARN(target, "Failed to read the title of the imported meeting: {}", error.what());
    }
  }
  // The product's name heads every notification, in every language (the Chinese name only
  // reached French and the six further languages here before).
  const std::string heading(notifications::product_title);
  // Through the notification gate, as a finished transcription: the user's switch and
  // do-not-disturb apply. A failed display costs nothing but the line in the log.
  auto notice = notifications::new_notification(heading, notification_body(interface_language(app_), finished.size(), title),
                                                {.kind = notifications::NotificationKind::transcription_complete});
  if (auto shown = notifications::show_through_manager(app_, notice); !shown)
    LOG_WARN("app_lib::watch_folder", "Watched folder notification failed: {}", shown.error());
  WatchFolderDone done;
  for (const auto& entry : finished)
    if (entry.meeting_id) done.meeting_ids.push_back(*entry.meeting_id);
  app_.events().emit<"watch-folder-done">(std::move(done));
  emit_watch_folder_updated(app_);
  return {};
}

std::expected<std::uint64_t, std::string> WatchFolderService::scan_now(database::ConnectionPool& pool) {
  auto moved = ingest(pool);
  if (!moved) return moved;
  TRY(process_waiting(pool));
  TRY(complete_finished(pool));
  return moved;
}

}  // namespace tovrinax::watch_folder
