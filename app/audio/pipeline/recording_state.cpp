/*
 * Keeps the state of one recording as free functions over a shared RecordingState: clock, pauses,
 * pipeline sender, source devices, error counts and error callback. Starting sets the clock and
 * clears the error counts; pausing and resuming move time into the pause total; stopping freezes
 * the clock and drops the sender and devices. Captured chunks pass through send_captured_audio to
 * the pipeline, while failures go to report_audio_error, which counts them and may stop the
 * recording itself before it runs the callback. Groups of fields have their own mutexes, and code
 * that needs several clock locks takes start time, then pause start, then pause total.
 */
#include "audio/pipeline/recording_state.hpp"

#include "core/app.hpp"
#include "core/log.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tovrinax::audio {
namespace {
constexpr std::string_view recording_state_log = "app_lib::audio::recording_state";

// The recoverable flag decides what report_audio_error does: true counts towards a limit, false
// stops the recording at once.
struct KindInfo {
  std::string_view name;
  std::string_view text;
  bool recoverable;
};

// Indexed by the enum value, so the rows must stand in the same order as the AudioErrorKind
// enumerators.
constexpr std::array<KindInfo, 10> kinds{{
    {"DeviceDisconnected", "Audio device was disconnected", true},
    {"StreamFailed", "Audio stream encountered an error", true},
    {"ProcessingFailed", "Audio processing failed", true},
    {"TranscriptionFailed", "Speech transcription failed", true},
    {"ChannelClosed", "Audio channel was closed unexpectedly", false},
    {"InitializationFailed", "Failed to initialize audio system", false},
    {"ConfigurationError", "Audio configuration error", false},
    {"PermissionDenied", "Microphone permission denied", false},
    {"BufferOverflow", "Audio buffer overflow", true},
    {"SampleRateUnsupported", "Audio sample rate not supported", false},
}};

// Catches a missing or extra row, as long as SampleRateUnsupported stays the last enumerator; two
// swapped rows would still compile.
static_assert(kinds.size() == static_cast<std::size_t>(AudioErrorKind::SampleRateUnsupported) + 1, "one entry per kind");

const KindInfo& info(AudioErrorKind kind) { return kinds[static_cast<std::size_t>(kind)]; }

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The tenth recoverable error of a recording stops it; nine do not.
constexpr std::uint32_t recoverable_limit = 10;
constexpr std::uint32_t total_limit = 15;
}  // namespace

std::string_view audio_error_name(AudioErrorKind kind) { return info(kind).name; }
std::string_view audio_error_text(AudioErrorKind kind) { return info(kind).text; }
bool is_recoverable(AudioErrorKind kind) { return info(kind).recoverable; }

std::vector<std::string_view> audio_error_texts() {
  std::vector<std::string_view> texts;
  for (const auto& kind : kinds) texts.push_back(kind.text);
  return texts;
}

std::shared_ptr<RecordingState> new_recording_state() { return std::make_shared<RecordingState>(); }

// Sets the flag, clock and error counts for a new recording. Zeroing the counts makes the error
// limits apply to each recording separately.
void mark_recording_started(RecordingState& state) {
  state.is_recording = true;
  state.capture_started = false;
  {
    std::lock_guard lock(state.start_time_mutex);
    state.start_time = Clock::now();
    // A stop time left over from an earlier run would freeze active_recording_seconds and keep the
    // next stop from being noted.
    state.stop_time.reset();
  }
  state.total_errors = 0;
  state.recoverable_errors = 0;
  std::lock_guard lock(state.last_error_mutex);
  state.last_error.reset();
}

// Moves the start to now, so time before this call no longer counts as recorded. Without a start,
// or after a stop, it does nothing, which leaves the length of a finished recording intact.
void restart_recording_clock(RecordingState& state) {
  std::lock_guard lock(state.start_time_mutex);
  if (state.start_time && !state.stop_time) {
    state.start_time = Clock::now();
    state.capture_started = true;
  }
}

void mark_recording_stopped(RecordingState& state) {
  // The flag drops first, so pause and resume calls that begin after this are refused.
  state.is_recording = false;
  {
    // The clock stops with the first stop; a later one (an audio error, then the stop itself)
    // keeps it. A pause still running ends with it and counts as paused, not as recorded.
    std::lock_guard start_lock(state.start_time_mutex);
    std::lock_guard pause_lock(state.pause_start_mutex);
    if (state.start_time && !state.stop_time) state.stop_time = Clock::now();
    if (auto started = std::exchange(state.pause_start, std::nullopt)) {
      // Measured to the stop time, not to now: a pause begun at 50 s with a stop at 60 s adds 10
      // s, however late this runs. The fallback to now serves a state that was never started.
      auto end = state.stop_time.value_or(Clock::now());
      std::lock_guard total_lock(state.total_pause_mutex);
      state.total_pause += std::max(Clock::duration::zero(), end - *started);
    }
  }
  state.is_paused = false;
  {
    std::lock_guard lock(state.pipeline_sender_mutex);
    // From here send_captured_audio answers not_ready.
    state.pipeline_sender.reset();
  }
  for (auto& source : state.sources) {
    std::lock_guard lock(source.device_mutex);
    source.device.reset();
  }
  LOG_INFO(recording_state_log, "Recording stopped, device references cleared");
}

void reset_recording_state(RecordingState& state) {
  mark_recording_stopped(state);
  set_source_device(state, DeviceType::Microphone, nullptr);
  set_source_device(state, DeviceType::System, nullptr);
  set_pipeline_sender(state, std::nullopt);
  {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error.reset();
  }
  {
    // Declared before the lock, so it is destroyed after the mutex is released and the old
    // callback's captures are not torn down while it is held.
    std::unique_ptr<AudioErrorCallback> released;
    std::lock_guard lock(state.error_callback_mutex);
    released = std::move(state.error_callback);
  }
  {
    std::lock_guard lock(state.capture_stats_mutex);
    state.capture_stats = {};
  }
  {
    std::lock_guard lock(state.start_time_mutex);
    state.start_time.reset();
    state.stop_time.reset();
  }
  {
    std::lock_guard lock(state.pause_start_mutex);
    state.pause_start.reset();
  }
  {
    std::lock_guard lock(state.total_pause_mutex);
    state.total_pause = {};
  }
  state.total_errors = 0;
  state.recoverable_errors = 0;
}

std::expected<void, std::string> pause_recording_state(RecordingState& state) {
  if (!state.is_recording) return std::unexpected(std::string("Cannot pause when not recording"));
  if (state.is_paused) return std::unexpected(std::string("Recording is already paused"));
  // Chunks are dropped from here on, a moment before the pause start is written;
  // current_pause_seconds allows for that gap.
  state.is_paused = true;
  {
    std::lock_guard lock(state.pause_start_mutex);
    state.pause_start = Clock::now();
  }
  LOG_INFO(recording_state_log, "Recording paused");
  return {};
}

std::expected<void, std::string> resume_recording_state(RecordingState& state) {
  if (!state.is_recording) return std::unexpected(std::string("Cannot resume when not recording"));
  if (!state.is_paused) return std::unexpected(std::string("Recording is not paused"));
  {
    std::lock_guard pause_lock(state.pause_start_mutex);
    // Taking the value out under the lock means a resume and a stop that race cannot both add the
    // same pause.
    if (auto started = std::exchange(state.pause_start, std::nullopt)) {
      auto pause = Clock::now() - *started;
      std::lock_guard total_lock(state.total_pause_mutex);
      state.total_pause += pause;
      LOG_INFO(recording_state_log, "Recording resumed after pause of {:.2f}s", seconds(pause));
    }
  }
  state.is_paused = false;
  return {};
}

// Time since the start with pauses included and the stop time ignored. Started 100 s ago with 20 s
// paused, it gives 100 where active_recording_seconds gives 80.
std::optional<double> recording_elapsed_seconds(RecordingState& state) {
  std::lock_guard lock(state.start_time_mutex);
  if (!state.start_time) return std::nullopt;
  return seconds(Clock::now() - *state.start_time);
}

// Counts finished pauses only; one still running is reported by current_pause_seconds.
double total_pause_seconds(RecordingState& state) {
  std::lock_guard lock(state.total_pause_mutex);
  return seconds(state.total_pause);
}

std::optional<double> current_pause_seconds(RecordingState& state) {
  if (!state.is_paused) return std::nullopt;
  std::lock_guard lock(state.pause_start_mutex);
  if (!state.pause_start) return std::nullopt;
  return seconds(Clock::now() - *state.pause_start);
}

std::optional<double> active_recording_seconds(RecordingState& state) {
  // All three locks at once, in the order the resume and the stop take them, so a pause that
  // ends meanwhile is counted exactly once.
  std::lock_guard start_lock(state.start_time_mutex);
  if (!state.start_time) return std::nullopt;
  std::lock_guard pause_lock(state.pause_start_mutex);
  std::lock_guard total_lock(state.total_pause_mutex);
  auto end = state.stop_time.value_or(Clock::now());
  // Covers a pause not yet added to the total: at 100 s, with 20 s of earlier pauses and one
  // running since 90 s, the result is 100 - 20 - 10 = 70. The clamp keeps a pause start later than
  // the stop time from adding recorded time.
  auto running_pause = state.pause_start ? std::max(Clock::duration::zero(), end - *state.pause_start) : Clock::duration{};
  return seconds(end - *state.start_time - state.total_pause - running_pause);
}

void set_pipeline_sender(RecordingState& state, std::optional<Sender<CapturedAudio>> sender) {
  // Outlives the lock below, so the previous sender is destroyed only after the mutex is free.
  std::optional<Sender<CapturedAudio>> old;
  std::lock_guard lock(state.pipeline_sender_mutex);
  old = std::exchange(state.pipeline_sender, std::move(sender));
}

std::string_view send_audio_error_text(SendAudioError error) {
  return error == SendAudioError::not_ready ? "Audio pipeline not ready - no sender available"
                                            : "Failed to send audio chunk";
}

std::expected<void, SendAudioError> send_captured_audio(RecordingState& state, CapturedAudio audio) {
  // A chunk that arrives during a pause is discarded and reported as success, so callers need not
  // treat a pause as an error.
  if (state.is_paused) return {};
  // Held through the send, so a stop on another thread cannot clear the sender halfway; the stats
  // below count only chunks that were accepted.
  std::lock_guard sender_lock(state.pipeline_sender_mutex);
  if (!state.pipeline_sender) return std::unexpected(SendAudioError::not_ready);
  if (!state.pipeline_sender->send(std::move(audio))) return std::unexpected(SendAudioError::receiver_gone);
  std::lock_guard stats_lock(state.capture_stats_mutex);
  ++state.capture_stats.chunks_sent;
  state.capture_stats.last_chunk_time = Clock::now();
  return {};
}

// Hands out shared ownership, so the caller's device stays alive even if a stop clears the stored
// one meanwhile.
std::shared_ptr<const AudioDevice> source_device(RecordingState& state, DeviceType source) {
  auto& held = state.source(source);
  std::lock_guard lock(held.device_mutex);
  return held.device;
}

void set_source_device(RecordingState& state, DeviceType source, std::shared_ptr<const AudioDevice> device) {
  auto& held = state.source(source);
  std::lock_guard lock(held.device_mutex);
  held.device = std::move(device);
}

void mark_source_lost(RecordingState& state, DeviceType source, std::optional<double> at) {
  // Without a given time, the loss is placed on the active timeline, pauses excluded, or at 0 if
  // the clock never started. It is worked out before the lock, so the clock mutexes are never
  // taken inside lost_sources_mutex.
  auto when = at ? *at : active_recording_seconds(state).value_or(0.0);
  std::lock_guard lock(state.lost_sources_mutex);
  state.source(source).lost_at = when;
}

void clear_lost_source(RecordingState& state, DeviceType source) {
  std::lock_guard lock(state.lost_sources_mutex);
  state.source(source).lost_at.reset();
}

// One mutex guards both times, so the pair is a consistent snapshot.
LostSources lost_sources(RecordingState& state) {
  std::lock_guard lock(state.lost_sources_mutex);
  return {state.source(DeviceType::Microphone).lost_at, state.source(DeviceType::System).lost_at};
}

void set_audio_error_callback(RecordingState& state, AudioErrorCallback callback) {
  auto boxed = std::make_unique<AudioErrorCallback>(std::move(callback));
  std::lock_guard lock(state.error_callback_mutex);
  // The old callback ends up in boxed, which is destroyed after the lock is released.
  std::swap(state.error_callback, boxed);
}

void report_audio_error(RecordingState& state, AudioErrorKind kind) {
  // The error is the last before any stop it causes: what sees the recording stopped (the round
  // that ends it and tells the pages why) reads it as the cause.
  {
    std::lock_guard lock(state.last_error_mutex);
    state.last_error = kind;
  }
  // The limit check at the end uses this call's own count, not a later read that other threads may
  // have raised.
  std::uint32_t total = ++state.total_errors;
  if (is_recoverable(kind)) {
    std::uint32_t recoverable = ++state.recoverable_errors;
    LOG_WARN(recording_state_log, "Recoverable audio error ({}): {}", recoverable, audio_error_name(kind));
    if (recoverable >= recoverable_limit) {
      LOG_ERROR(recording_state_log, "Too many recoverable errors ({}), stopping recording", recoverable);
      mark_recording_stopped(state);
    }
  } else {
    LOG_ERROR(recording_state_log, "Non-recoverable audio error: {}", audio_error_name(kind));
    mark_recording_stopped(state);
  }
  {
    std::lock_guard lock(state.error_callback_mutex);
    // Runs after any stop made above, so the callback already sees is_recording false in that
    // case. The mutex is held during the call, so another thread replacing the callback waits
    // until it returns.
    if (state.error_callback && *state.error_callback) (*state.error_callback)(kind);
  }
  if (total >= total_limit) {
    LOG_ERROR(recording_state_log, "Too many total audio errors ({}), stopping recording", total);
    mark_recording_stopped(state);
  }
}

// Turns each full minute of absence into one StreamFailed error and returns true once the
// recording is no longer running. Expects the length of the current absence so far, not the time
// since the last call.
bool note_sound_server_away(RecordingState& state, double away_seconds) {
  if (!state.is_recording) return true;
  // Written as a negation so that NaN is turned away along with zero and negative values.
  if (!(away_seconds > 0)) return false;
  // Partial minutes are cut off: 150 s gives 2. The cap keeps the conversion to an integer in
  // range.
  auto minutes = static_cast<std::uint32_t>(std::min(away_seconds / 60.0, 1e6));
  // Catches up on minutes missed between calls: with 2 reported and 5 passed, three errors follow.
  // StreamFailed is recoverable, so the tenth such error stops the recording, which also ends the
  // loop.
  while (state.server_away_minutes_reported < minutes && state.is_recording) {
    ++state.server_away_minutes_reported;
    LOG_WARN(recording_state_log, "The sound server has been away for {} min; nothing reaches the recording",
             state.server_away_minutes_reported.load());
    report_audio_error(state, AudioErrorKind::StreamFailed);
  }
  return !state.is_recording;
}

// Restarts the minute count for the next absence but leaves the error counts alone, so absences of
// 4 and 6 minutes in one recording together reach the limit of ten.
void sound_server_back(RecordingState& state) { state.server_away_minutes_reported = 0; }

// Judges by the latest error alone, so a recording stopped by too many recoverable errors does not
// count as fatal.
bool had_fatal_audio_error(RecordingState& state) {
  if (state.total_errors == 0) return false;
  std::lock_guard lock(state.last_error_mutex);
  return state.last_error && !is_recoverable(*state.last_error);
}

CaptureStats audio_chunk_stats(RecordingState& state) {
  std::lock_guard lock(state.capture_stats_mutex);
  return state.capture_stats;
}

AudioErrorCallback emit_recording_error(const std::shared_ptr<App>& app) {
  // The weak pointer keeps a stored callback from prolonging the App's life; once the App is gone,
  // errors are silently not emitted.
  return [handle = std::weak_ptr<App>(app)](AudioErrorKind kind) {
    if (auto app = handle.lock()) app->events().emit<"recording-error">(std::string(audio_error_text(kind)));
  };
}

}  // namespace tovrinax::audio
