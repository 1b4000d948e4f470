/*
 * Ties the engine-level transcription loop to one recording in the app. The worker builds a set of
 * callbacks over the session, its parts and the app's event bus, then blocks in the loop, which
 * calls them back as chunks are heard. Text flows from a recognised line through the session's
 * numbering and the part's time offset to the transcript, and from there to translation if it is
 * final. Failures, busy time and progress take separate callbacks and never touch the transcript.
 */
#include "transcription/live_worker.hpp"

#include "audio/recording_parts.hpp"
#include "audio/recording/recording_session.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "glossary/active.hpp"
#include "text/language_preference.hpp"
#include "text/messages.hpp"
#include "transcription/live_transcription.hpp"
#include "transcription/translation_queue.hpp"
#include "transcription/worker.hpp"
#include "usage/usage_state.hpp"
#include "whisper_engine/transcript_update.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tovrinax::transcription {
namespace {

std::string utc_time_of_day() {
  // Whole seconds since the epoch carry the time of day by arithmetic alone: 3661 gives 01:01:01,
  // and 86400 wraps to 00:00:00.
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, whose remainders would print with minus signs,
  // so it becomes midnight.
  if (seconds < 0) seconds = 0;
  return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

// A line becomes the recording's: the first one says that speech was heard, each takes the
// session's next sequence id and the times of the part it belongs to, goes to the pages and the
// saved transcript as heard, and to live translation corrected by the glossary in force.
void publish_line(App& app, audio::RecordingSession& session, audio::RecordingParts& parts, const LiveLine& line) {
  // The flag lives in the session and is flipped atomically, so only the call that turns it from
  // false to true emits the event. On failure the exchange writes the current value into expected,
  // which is not read again.
  bool expected = false;
  if (session.speech_detected_emitted.compare_exchange_strong(expected, true))
    app.events().emit<"speech-detected">(MessageNote{"Speech activity detected"});
  // Read once, so that start and end share the same offset: a line at 4.5 s lasting 2 s, in a part
  // starting at 600 s, runs from 604.5 to 606.5.
  const double offset = parts.part_offset_seconds();
  TranscriptUpdate update{.text = line.text,
                          .timestamp = utc_time_of_day(),
                          .source = "Audio",
                          .sequence_id = session.take_sequence_id(),
                          .chunk_start_time = line.start + offset,
                          .is_partial = line.is_partial,
                          .confidence = line.confidence,
                          .audio_start_time = line.start + offset,
                          .audio_end_time = line.start + offset + line.duration,
                          .duration = line.duration,
                          .speaker_key = line.speaker_key};
  audio::publish_transcript_update(app, update);
  // Partial lines stop at the transcript. A final one is queued under the same sequence id and
  // times as its update, and the glossary changes only the copy sent to translation.
  if (!update.is_partial)
    queue_live_translation(app, {.sequence_id = update.sequence_id,
                                 .text = glossary::apply_active_glossary(app, update.text),
                                 .speaker_key = update.speaker_key,
                                 .audio_start = update.audio_start_time,
                                 .audio_end = update.audio_end_time});
}

}  // namespace

void run_transcription_worker(App& app, std::shared_ptr<WorkerQueue> queue, std::shared_ptr<WorkerCounters> counters,
                              TranscriptionEngine engine, int worker_id) {
  audio::RecordingSession& session = audio::recording_session(app);
  audio::RecordingParts& parts = audio::recording_parts(app);
  // The echo guard and in-person settings are copied here and stay fixed for this run, while
  // language and record-only are callbacks and so follow changes made during recording. The thread
  // count is left unset, which lets the machine's current allowance decide.
  LiveTranscriptionParams params{
      .engine = std::move(engine),
      .echo_guard = session.echo_guard_active,
      .in_person = session.in_person,
      .language = [&app] { return get_language_preference(app); },
      .record_only = [&session] { return session.record_only_active.load(); },
      .on_line = [&](const LiveLine& line) { publish_line(app, session, parts, line); },
      .on_error =
          [&app](const TranscriptionError& failure) {
            // The error names the failure for the log and the callers that match on it; the user
            // reads it in the interface language, the engine's reason included.
            app.events().emit<"transcription-error">(TranscriptionFailure{
                .error = format_transcription_error(failure),
                .user_message = transcription_failure_message(interface_language(app), failure),
                .actionable = true,
                .phase = "active"});
          },
      .on_warning = [&app](const std::string& text) { app.events().emit<"transcription-warning">(text); },
      .on_usage =
          [&app](std::chrono::nanoseconds busy) {
            usage::record_llm_usage(usage::usage_book(app).get(), {.task = "transcription", .busy = busy});
          },
      .on_progress =
          [&app, &counters = *counters, worker_id](const LiveProgress& progress) {
            report_worker_backlog(app, counters, progress.done);
            const std::uint64_t c = progress.done.completed, total = progress.queued;
            // An empty count reads as 100 rather than dividing by zero. The cast below drops the
            // fraction, so 2 of 3 shows 66.
            const double share = total == 0 ? 100.0 : static_cast<double>(c) / static_cast<double>(total) * 100.0;
            app.events().emit<"transcription-progress">(TranscriptionProgress{
                .worker_id = worker_id,
                .chunks_completed = c,
                .chunks_queued = total,
                .progress_percentage = static_cast<std::uint64_t>(std::clamp(share, 0.0, 4294967295.0)),
                .message = fmt::format("Worker {} processing... ({}/{})", worker_id, c, total)});
          },
  };
  // Runs on the calling thread until the queue is drained. The callbacks hold references to the
  // session, parts and counters, and the shared pointers taken by value keep queue and counters
  // alive until it returns.
  transcribe_live(params, *queue, *counters);
}

}  // namespace tovrinax::transcription
