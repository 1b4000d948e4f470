/*
 * Runs live transcription on a detached background thread that relays speech chunks from the
 * recorder to one asynchronous worker. The relay counts each non-guess chunk before sending it,
 * and the completion functions count it off again. Both sides share a WorkerCounters object, from
 * which the backlog, pending audio and lag are derived and reported to the app and the recording
 * session. When the input ends, the relay closes the worker's channel, waits for the worker,
 * compares the counts and resolves the task's future with whether everything was heard.
 */
#include "transcription/task.hpp"

#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "text/messages.hpp"
#include "transcription/worker.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace tovrinax::transcription {

namespace {

constexpr std::string_view task_log = "app_lib::audio::transcription::worker";

// Clamps at zero because unsigned subtraction would wrap: 3 queued and 5 completed gives 0, not a
// huge number.
std::uint64_t backlog_of(std::uint64_t queued, std::uint64_t completed) {
  return queued > completed ? queued - completed : 0;
}

// Receives and discards chunks until the channel ends, so the task lasts as long as its input even
// though nothing is transcribed.
void record_only_drain(audio::RecordingSession& session, Receiver<SpeechChunk>& chunks) {
  while (chunks.recv()) {
  }
  LOG_INFO(task_log, "Record only: transcription task completed");
  session.set_transcription_backlog(0);
}

// Whether every chunk was heard: the lines are then all the speech there was.
bool run_task(App& app, Receiver<SpeechChunk> chunks, const EngineStart& start_engine, const LiveWorker& worker) {
  LOG_INFO(task_log, "Starting transcription worker task");
  auto& session = audio::recording_session(app);
  // Checked before the engine starts, so a session that is already record-only never loads one.
  if (session.record_only_active) {
    record_only_drain(session, chunks);
    return false;
  }
  auto engine = start_engine(app);
  if (!engine) {
    LOG_ERROR(task_log, "Failed to initialize transcription engine");
    app.events().emit<"transcription-error">(TranscriptionFailure{.error = engine.error(),
                                                                  .user_message = app_text(app, "asr.engineNotice"),
                                                                  .actionable = true,
                                                                  .phase = "active"});
    return false;
  }
  session.live_engine = engine->provider ? audio::RecordingSession::LiveEngine::helper
                                         : audio::RecordingSession::LiveEngine::whisper;

  auto [to_worker, from_task] = make_channel<SpeechChunk>();
  auto queue = std::make_shared<WorkerQueue>(std::move(from_task));
  auto counters = std::make_shared<WorkerCounters>();
  std::vector<std::future<void>> workers;
  // The future holds any exception the worker throws until get() is called below, where it becomes
  // a false result instead of ending the relay.
  workers.push_back(std::async(std::launch::async, [app = app.shared_from_this(), queue, counters,
                                                    engine = *engine, worker]() mutable {
    worker(*app, std::move(queue), std::move(counters), std::move(engine), 0);
  }));
  // Drops the relay's own reference, leaving the queue's lifetime to the worker.
  queue.reset();

  bool handed_over = true;
  {
    Sender<SpeechChunk> sender = std::move(to_worker);
    while (auto chunk = chunks.recv()) {
      // Recording can turn record-only midway. Chunks are then still received but dropped
      // uncounted, and the result is false even if the mode is switched back later.
      if (session.record_only_active) {
        handed_over = false;
        continue;
      }
      // A guess is no chunk: nothing is owed for it, and nothing waits on it.
      if (chunk->guess) {
        if (sender.send(std::move(*chunk))) continue;
        LOG_ERROR(task_log, "Failed to send transcription chunk to worker");
        handed_over = false;
        break;
      }
      // Counting, adding the duration and noting the start time all come before the send. The
      // worker may finish a chunk at once, and its completion must find these entries to undo.
      std::uint64_t queued = ++counters->queued_count;
      std::uint64_t backlog = backlog_of(queued, counters->completed_count.load());
      session.set_transcription_backlog(backlog);
      std::uint64_t pending = counters->pending_audio_ms += chunk_duration_ms(*chunk);
      auto now = WaitingChunks::Clock::now();
      counters->waiting.handed_over(chunk->chunk_id, now);
      emit_transcription_backlog(app, backlog, pending, counters->waiting.lag(now));
      // A chunk that fails here is already counted as queued, so it also shows up as a mismatch in
      // the final comparison.
      if (!sender.send(std::move(*chunk))) {
        LOG_ERROR(task_log, "Failed to send transcription chunk to worker");
        handed_over = false;
        break;
      }
    }
  }  // the worker sees the end of its queue once it has taken every chunk in it

  std::uint64_t total = counters->queued_count.load();
  app.events().emit<"transcription-queue-complete">(TranscriptionQueueComplete{
      total, std::to_string(total) + " chunks queued for processing - waiting for completion"});
  for (auto& handle : workers) {
    try {
      handle.get();
    } catch (...) {
      LOG_ERROR(task_log, "Transcription worker panicked");
      handed_over = false;
    }
  }
  // Allows up to about one second, in ten steps of 100 ms, for the counts to meet before a
  // difference is reported as loss.
  for (int check = 0; check < 10; ++check) {
    if (counters->queued_count.load() == counters->completed_count.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::uint64_t queued = counters->queued_count.load(), completed = counters->completed_count.load();
  if (queued != completed) {
    LOG_ERROR(task_log, "Transcription chunk loss detected queued={} completed={}", queued, completed);
    app.events().emit<"transcript-chunk-loss-detected">(
        TranscriptChunkLoss{.chunks_queued = queued,
                            .chunks_completed = completed,
                            .chunks_lost = backlog_of(queued, completed),
                            .message = "Some transcript chunks may have been lost during shutdown"});
  }
  // A chunk can be completed and still be unheard, so matching counts alone do not make the result
  // true.
  const std::uint64_t unheard = counters->unheard_count.load();
  LOG_INFO(task_log, "Transcription worker task completed queued={} completed={} unheard={}", queued, completed, unheard);
  return handed_over && queued == completed && unheard == 0;
}

}  // namespace

void WaitingChunks::handed_over(std::uint64_t chunk_id, Clock::time_point at) {
  std::lock_guard guard(lock_);
  since_.emplace_back(chunk_id, at);
}

void WaitingChunks::finished(std::uint64_t chunk_id) {
  std::lock_guard guard(lock_);
  // Removes the first entry with this id; an unknown id changes nothing. Erasing keeps the rest in
  // hand-over order, which lag() relies on.
  auto found = std::find_if(since_.begin(), since_.end(), [&](const auto& entry) { return entry.first == chunk_id; });
  if (found != since_.end()) since_.erase(found);
}

// Age of the oldest unfinished chunk, taken from the front entry. With chunks handed over at 0 s
// and 2 s, the lag at 5 s is 5000 ms, and 3000 ms once the first is finished.
std::chrono::milliseconds WaitingChunks::lag(Clock::time_point now) const {
  std::lock_guard guard(lock_);
  if (since_.empty() || now <= since_.front().second) return std::chrono::milliseconds{0};
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - since_.front().second);
}

std::uint64_t chunk_duration_ms(const SpeechChunk& chunk) {
  // A zero rate is treated as 1 to avoid dividing by zero. Normally, 24000 samples at 16000 Hz
  // give 1500 ms.
  double rate = chunk.sample_rate == 0 ? 1.0 : static_cast<double>(chunk.sample_rate);
  double ms = static_cast<double>(chunk.samples.size()) / rate * 1000.0;
  if (std::isnan(ms) || ms <= 0) return 0;
  // Converting a double too large for the integer type is undefined, so such values are capped
  // before the cast.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

CompletedChunk count_completed_chunk(WorkerCounters& counters, std::uint64_t chunk_id, std::uint64_t duration_ms) {
  std::uint64_t completed = ++counters.completed_count;
  std::uint64_t pending = counters.pending_audio_ms.load();
  // The relay may add audio concurrently, so the subtraction is retried with the reloaded value
  // until no other change intervenes.
  while (!counters.pending_audio_ms.compare_exchange_weak(pending, pending > duration_ms ? pending - duration_ms : 0)) {
  }
  // After a successful exchange, pending still holds the old total, so the subtraction is repeated
  // to get the stored one: 5000 less 1500 returns 3500.
  pending = pending > duration_ms ? pending - duration_ms : 0;
  counters.waiting.finished(chunk_id);
  return {completed, pending};
}

void report_worker_backlog(App& app, WorkerCounters& counters, const CompletedChunk& done) {
  emit_transcription_backlog(app, backlog_of(counters.queued_count.load(), done.completed), done.pending_audio_ms,
                             counters.waiting.lag(WaitingChunks::Clock::now()));
  audio::recording_session(app).set_transcription_backlog(backlog_of(counters.queued_count.load(), done.completed));
}

std::uint64_t complete_worker_chunk(App& app, WorkerCounters& counters, std::uint64_t chunk_id,
                                    std::uint64_t duration_ms) {
  const CompletedChunk done = count_completed_chunk(counters, chunk_id, duration_ms);
  report_worker_backlog(app, counters, done);
  return done.completed;
}

audio::TranscriptionTask start_transcription_task(App& app, Receiver<SpeechChunk> chunks, EngineStart start_engine,
                                                  LiveWorker worker) {
  auto done = std::make_shared<std::promise<bool>>();
  audio::TranscriptionTask task{done->get_future().share()};
  // The thread is detached, so it holds its own shared reference to the app; callers follow it
  // only through the shared future.
  std::thread([app = app.shared_from_this(), chunks = std::move(chunks), start_engine = std::move(start_engine),
               worker = std::move(worker), done]() mutable {
    bool whole = false;
    try {
      whole = run_task(*app, std::move(chunks), start_engine, worker);
    } catch (const std::exception& error) {
      LOG_ERROR(task_log, "Transcription task failed: {}", error.what());
    }
    // Placed after the try block so the future is also resolved, with false, when a standard
    // exception ends the run.
    done->set_value(whole);
  }).detach();
  return task;
}

}  // namespace tovrinax::transcription
