// The recording's stop: capture ended, the last speech handed over and transcribed, the meeting
// folder finished (tried again while its audio cannot be written), the lock marked stopped.
#include "audio/recording/recording_session.hpp"

#include "audio/recording/held_audio.hpp"
#include "audio/recording/incremental_saver.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "audio/import_flags.hpp"
#include "audio/recording_parts.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "records/text_basics.hpp"
#include "shell/tray.hpp"
#include "text/failure.hpp"
#include "whisper_engine/engine_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stop whose audio could not be written says so with this start and keeps trying.
constexpr std::string_view audio_finalize_failure = "Failed to finalize audio: ";
constexpr std::chrono::seconds save_retry_interval{5};

struct FirstAttempt {
  std::optional<std::string> failure;
  bool audio_kept = false;
  std::optional<FailureKind> trouble;  // why the kept audio cannot be written
  std::optional<fs::path> kept_at;     // the spare folder it waits in; none: only memory holds it
  std::optional<bool> audio_saved;     // none: the recording kept no audio
};

std::optional<std::string> save_attempt(RecordingManager& manager, EventBus& events) {
  try {
    return save_recording(manager, events);
  } catch (const std::exception& error) {
    LOG_ERROR(recording_session_log, "Failed to save recording: {}", error.what());
    return std::string(error.what());
  }
}

// Saves the audio of a stopped recording that its folder could not take, while the program runs.
// Its folder is looked at every 5 s, and nothing is tried (FFmpeg not run, nothing logged) while it
// still cannot take the audio: the disk full, the folder gone. A save that fails though the folder
// takes files is tried again after 5 s, then less and less often, at most every 5 minutes. Once
// memory holds none of the audio any more (it went into the folder, and its transcript or metadata
// file, or the join, failed), another try could not help: the tries end, told to the pages.
void save_held_audio_later(std::weak_ptr<App> handle, std::shared_ptr<RecordingManager> recording,
                           std::shared_ptr<SharedIncrementalSaver> held) {
  constexpr std::chrono::seconds longest_wait{300};
  LOG_WARN(recording_session_log, "The recording's audio is kept in memory; it is saved once its folder can take it");
  auto wait = save_retry_interval;
  auto next_attempt = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(save_retry_interval);
    auto app = handle.lock();
    if (!app) return;
    // Its meeting was deleted for good, and the audio with it.
    if (!is_held(*app, held)) return;
    std::optional<FailureKind> trouble;
    {
      std::lock_guard lock(held->mutex);
      trouble = checkpoint_trouble(held->saver);
    }
    if (trouble || std::chrono::steady_clock::now() < next_attempt) continue;
    auto failure = save_attempt(*recording, app->events());
    if (!failure) {
      LOG_INFO(recording_session_log, "The recording's audio was saved on a later attempt");
      release_recording_audio(*app, held);
      return;
    }
    bool in_memory;
    fs::path folder;
    {
      std::lock_guard lock(held->mutex);
      in_memory = held->saver.pending_sample_count() > 0;
      folder = held->saver.meeting_folder();
      trouble = checkpoint_trouble(held->saver);
    }
    if (!in_memory) {
      // The audio is in its folder: joined into the meeting's file unless the join failed.
      const bool audio_saved = !failure->starts_with(audio_finalize_failure);
      release_recording_audio(*app, held);
      LOG_WARN(recording_session_log, "The recording's audio is no longer tried again: {}", *failure);
      const auto kind = trouble ? *trouble : library_failure_kind(*failure).value_or(FailureKind::unexpected);
      app->events().emit<"recording-save-failed">(
          RecordingSaveFailed{utf8_lossy(folder.string()), failure_text(*app, kind), audio_saved});
      return;
    }
    next_attempt = std::chrono::steady_clock::now() + wait;
    LOG_WARN(recording_session_log, "The recording's audio could still not be saved; tried again in {} s", wait.count());
    wait = std::min(wait * 2, longest_wait);
  }
}

void emit_shutdown_stage(App& app, std::string_view stage, std::string_view message, int progress) {
  app.events().emit<"recording-shutdown-progress">(
      ShutdownProgress{.stage = std::string(stage), .message = std::string(message), .progress = progress});
}

// Repeats the progress every 500 ms while the stop waits for the transcription.
class StopProgressTicker {
 public:
  explicit StopProgressTicker(App& app)
      : thread_([app = app.shared_from_this(), this](std::stop_token stop) {
          auto started = std::chrono::steady_clock::now();
          std::mutex mutex;
          std::unique_lock lock(mutex);
          for (auto next = started + 500ms;; next += 500ms) {
            wake_.wait_until(lock, stop, next, [] { return false; });
            if (stop.stop_requested()) return;
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
            app->events().emit<"recording-shutdown-progress">(ShutdownProgress{
                .stage = "processing_transcripts",
                .message = fmt::format("Processing transcripts... ({}s elapsed)", elapsed.count()),
                .progress = 40,
                .detailed = true,
                .elapsed_seconds = elapsed.count()});
          }
        }) {}

 private:
  std::condition_variable_any wake_;
  std::jthread thread_;
};

void unload_speech_model(App& app, bool transcription_running) {
  LOG_INFO(recording_session_log, "🎤 Unloading Whisper model...");
  auto engine = whisper::current_whisper_engine(app);
  if (!engine) {
    LOG_WARN(recording_session_log, "⚠️ No Whisper engine found to unload model");
    return;
  }
  auto name = whisper::current_whisper_model_name(*engine).value_or("unknown");
  LOG_INFO(recording_session_log, "Current Whisper model before unload: '{}'", name);
  // After the wait ran out the transcription may still be using the model: it is not freed under it.
  if (transcription_running) {
    LOG_WARN(recording_session_log, "⚠️ Transcription task still running; Whisper model '{}' stays loaded", name);
    return;
  }
  // An import or a retranscription started during the recording still transcribes with the same
  // model; it frees the model itself when it ends.
  if (file_jobs(app).recognising()) {
    LOG_INFO(recording_session_log, "An import or retranscription still uses Whisper model '{}': it stays loaded", name);
    return;
  }
  if (whisper::unload_whisper_model(*engine))
    LOG_INFO(recording_session_log, "✅ Whisper model '{}' unloaded successfully", name);
  else
    LOG_WARN(recording_session_log, "⚠️ Failed to unload Whisper model '{}'", name);
}

// The stop of the running recording, or with `only` of that recording's alone.
std::expected<StopRecordingOutcome, std::string> stop_session(App& app, std::optional<AudioErrorKind> gave_up,
                                                             const RecordingState* only) {
  auto& session = recording_session(app);
  if (!session.wait_for_running_start(60s))
    LOG_WARN(recording_session_log, "A recording start still runs after 60 s; stopping without it");
  auto stopping = session.begin_stop(only);
  if (!stopping) return stopping.error();
  std::shared_ptr<RecordingManager> owned = std::move(*stopping);
  // However the stop ends, no recording runs after it, and a start may come again.
  struct StopEnd {
    RecordingSession& session;
    ~StopEnd() { session.finish_stop(); }
  } stop_end{session};

  emit_shutdown_stage(app, "stopping_audio", "Stopping audio capture...", 20);
  LOG_INFO(recording_session_log, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
  stop_streams_with_flush(*owned);
  reset_recording_state(*owned->recording_state);
  LOG_INFO(recording_session_log, "✅ Audio streams stopped successfully - no more chunks will be created");

  emit_shutdown_stage(app, "processing_transcripts", "Processing remaining transcript chunks...", 40);
  auto task = session.take_transcription_task();
  bool transcription_running = false;
  bool heard_whole = false;  // every chunk of speech was transcribed
  if (!task) {
    LOG_INFO(recording_session_log, "ℹ️ No transcription task found to wait for");
  } else {
    const auto wait_limit = services_of(app).transcription_wait;
    LOG_INFO(recording_session_log, "⏳ Waiting for ALL transcription chunks to be processed");
    StopProgressTicker ticker(app);
    if (task->ended.wait_for(wait_limit) == std::future_status::ready) {
      try {
        heard_whole = task->ended.get();
        LOG_INFO(recording_session_log, "✅ ALL transcription chunks processed successfully - no data lost");
      } catch (const std::exception& error) {
        LOG_WARN(recording_session_log, "⚠️ Transcription task completed with error: {}", error.what());
      }
    } else {
      LOG_WARN(recording_session_log, "⏱️ Transcription timeout ({} s) reached, continuing shutdown to prevent indefinite hang",
               wait_limit.count());
      transcription_running = true;
    }
  }

  // The saver lets go of the live lines only now: the lines of the last chunks, answered while
  // the stop waited, still belong in the meeting folder's transcripts.json.
  session.set_transcript_saver(nullptr);
  owned->saver->note_live_transcription_end(heard_whole);

  emit_shutdown_stage(app, "unloading_model", "Unloading speech recognition model...", 70);
  LOG_INFO(recording_session_log, "🧠 All transcript chunks processed. Now safely unloading transcription model...");
  unload_speech_model(app, transcription_running);

  emit_shutdown_stage(app, "finalizing", "Finalizing recording and cleaning up resources...", 90);
  LOG_INFO(recording_session_log, "🧹 Performing final cleanup and saving recording data");
  auto folder = owned->saver->meeting_folder();
  auto name = owned->saver->meeting_name;
  auto part = owned->saver->current_part();
  std::optional<std::string> save_error;
  bool audio_kept = false;
  std::optional<FailureKind> kept_because;
  std::optional<fs::path> kept_at;
  std::optional<bool> audio_saved;
  {
    // The save runs on a thread of its own: when it outlasts its limit the stop goes on, and the
    // save (an FFmpeg join among it) finishes the meeting folder alone instead of being cut off.
    auto shared = std::move(owned);
    auto done = std::make_shared<std::promise<FirstAttempt>>();
    auto finished = done->get_future();
    std::thread([shared, app = app.shared_from_this(), done]() mutable {
      auto failure = save_attempt(*shared, app->events());
      bool kept = failure && failure->starts_with(audio_finalize_failure);
      // The audio that could not be written (a full disk, its folder gone) is still held here: it
      // is saved once its folder takes it; should the program end first, the exit keeps it for the
      // next start (held before the stop goes on).
      auto held = shared->saver->incremental_saver();
      std::optional<FailureKind> trouble;
      std::optional<fs::path> kept_at;
      std::optional<bool> audio_saved;
      if (kept && held) {
        hold_recording_audio(*app, held);
        std::lock_guard lock(held->mutex);
        trouble = saving_trouble(held->saver).value_or(FailureKind::unexpected);
        // Onto a disk at once where one takes it: then neither a quit nor a logout can lose it.
        (void)held->saver.move_memory_to_disk();
        kept_at = held->saver.waiting_place();
      }
      if (held) {
        // A failure after the join (the transcript or metadata file) leaves the audio saved.
        std::lock_guard lock(held->mutex);
        if (held->saver.checkpoint_count() > 0 || held->saver.pending_sample_count() > 0) audio_saved = !kept;
      }
      done->set_value({failure, kept && held, trouble, kept_at, audio_saved});
      // The later tries keep no App alive: they end with it.
      std::weak_ptr<App> handle = app;
      app.reset();
      if (kept && held) save_held_audio_later(std::move(handle), shared, held);
    }).detach();
    if (finished.wait_for(300s) != std::future_status::ready)
      LOG_WARN(recording_session_log, "⏱️ File I/O timeout (5 minutes) reached during save, continuing shutdown");
    else if (auto first = finished.get(); (save_error = first.failure)) {
      audio_kept = first.audio_kept;
      kept_because = first.trouble;
      kept_at = first.kept_at;
      audio_saved = first.audio_saved;
      LOG_ERROR(recording_session_log, "Recording data could not be saved: {}", *save_error);
    } else {
      LOG_INFO(recording_session_log, "Recording data saved successfully during cleanup");
    }
  }

  LOG_INFO(recording_session_log, "🔍 Setting IS_RECORDING to false");
  session.end();
  bool both = folder && name;
  LOG_INFO(recording_session_log, "Preparing recording metadata for frontend save; folder_available={}, meeting_name_available={}",
           folder.has_value(), name.has_value());
  LOG_INFO(recording_session_log, "The meeting is saved to the database by the frontend");
  emit_shutdown_stage(app, "complete", "Recording stopped successfully", 100);

  auto active = recording_parts(app).get_resume_session();
  RecordingStopped stopped{
      .message = "Recording stopped - frontend will save after all transcripts received",
      .folder_path = both ? std::optional(utf8_lossy(folder->string())) : std::nullopt,
      .meeting_name = both ? name : std::nullopt,
      .part_index = part.part_index,
      .offset_seconds = finite_or_none(part.offset_seconds),
      .resume_meeting_id = part.meeting_id,
      .part_origin = part.origin,
      .part_started_at = active && !active->started_at.empty() ? std::optional(active->started_at) : std::nullopt,
      .save_error = save_error ? std::optional(utf8_lossy(*save_error)) : std::nullopt,
      .audio_saved = audio_saved,
      .audio_kept = audio_kept,
      .audio_kept_reason = kept_because ? std::optional(failure_text(app, *kept_because)) : std::nullopt,
      .audio_kept_at = kept_at ? std::optional(utf8_lossy(kept_at->string())) : std::nullopt,
      .stopped_by_audio_error = gave_up ? std::optional(std::string(audio_error_text(*gave_up))) : std::nullopt,
      .record_only = session.record_only_active.load()};
  // The session is over before it is announced: what hears "recording-stopped" (a page that
  // resumes the meeting at once) finds no resume session of this one and a lock marked stopped.
  recording_parts(app).clear_resume_session();
  if (!mark_recording_lock_stopped(app)) {
    // On a full disk the lock keeps saying the recording runs, and the next start would offer an
    // orderly stopped meeting as an interrupted one: it is marked once there is room again.
    std::thread([handle = app.weak_from_this(), folder] {
      for (int attempt = 0; attempt < 720; ++attempt) {
        std::this_thread::sleep_for(save_retry_interval);
        auto app = handle.lock();
        if (!app || mark_recording_lock_stopped(*app, folder)) return;
      }
    }).detach();
  }
  refresh_tray_menu(app);
  app.events().emit<"recording-stopped">(stopped);
  if (transcription_running)
    LOG_WARN(recording_session_log, "Recording stopped; the transcription of its last speech chunks did not finish in time");
  else
    LOG_INFO(recording_session_log, "🎉 Recording stopped successfully with ZERO transcript chunks lost");
  return StopRecordingOutcome::stopped;
}
}  // namespace

std::expected<StopRecordingOutcome, std::string> stop_recording_session(App& app) {
  return stop_session(app, std::nullopt, nullptr);
}

std::expected<StopRecordingOutcome, std::string> stop_given_up_recording(App& app, const std::shared_ptr<RecordingState>& state,
                                                                         AudioErrorKind error) {
  return stop_session(app, error, state.get());
}

bool stop_recording_before_exit(App& app, std::chrono::seconds limit) {
  auto& session = recording_session(app);
  // A stop already running (the user's, or one after the capture gave up) still owns the meeting's
  // last audio, its folder, the lock and the announcement: the program ends once it has finished,
  // and the stop below finds it and waits.
  if (session.idle() && !session.stop_in_progress()) return true;
  if (session.stop_in_progress())
    LOG_INFO(recording_session_log, "The program is asked to end while a recording's stop runs: waiting for it first (at most {} s)",
             limit.count());
  else
    LOG_INFO(recording_session_log, "The program is asked to end while recording: stopping the recording first (at most {} s)",
             limit.count());
  auto done = std::make_shared<std::promise<void>>();
  auto stopped = done->get_future();
  std::thread([app = app.shared_from_this(), done, limit] {
    try {
      auto outcome = stop_recording_session(*app);
      if (!outcome)
        LOG_ERROR(recording_session_log, "The recording could not be stopped before the program ends: {}", outcome.error());
      else if (*outcome == StopRecordingOutcome::already_stopping) {
        if (recording_session(*app).wait_for_running_stop(limit))
          LOG_INFO(recording_session_log, "The recording's running stop finished before the program ends");
      } else
        LOG_INFO(recording_session_log, "Recording stopped before the program ends: {}", variant_name(*outcome));
    } catch (const std::exception& error) {
      LOG_ERROR(recording_session_log, "The recording could not be stopped before the program ends: {}", error.what());
    }
    done->set_value();
  }).detach();
  if (stopped.wait_for(limit) == std::future_status::ready && !session.stop_in_progress()) return true;
  LOG_ERROR(recording_session_log, "The recording's stop did not finish within {} s; the program ends anyway", limit.count());
  return false;
}
}  // namespace tovrinax::audio
