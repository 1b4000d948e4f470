// The shared state of the running recording: whether it records or is paused, its devices, the
// channel that carries captured audio from the capture threads to the audio pipeline, the
// accounting of audio errors (each one also reported to the pages as "recording-error"), the
// clock of the recording and its pauses, and capture statistics. Every operation is safe from any
// thread; the capture threads only touch atomics and short locks.
#pragma once

#include "audio/audio_device.hpp"
#include "audio/capture/mic_check.hpp"
#include "core/channel.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {

class MicLevels;

// One captured buffer on its way from a capture stream to the audio pipeline.
struct CapturedAudio {
  std::vector<float> samples;  // mono, after downmixing and resampling
  double timestamp = 0.0;      // seconds since the recording started
  std::uint64_t chunk_id = 0;  // running number of the buffer within its stream
  std::uint32_t sample_rate = 48000;
  DeviceType device_type = DeviceType::Microphone;
};

enum class AudioErrorKind {
  DeviceDisconnected,
  StreamFailed,
  ProcessingFailed,
  TranscriptionFailed,
  ChannelClosed,
  InitializationFailed,
  ConfigurationError,
  PermissionDenied,
  BufferOverflow,
  SampleRateUnsupported,
};

std::string_view audio_error_name(AudioErrorKind kind);
// The text of "recording-error".
std::string_view audio_error_text(AudioErrorKind kind);
// The texts of every kind, in the kinds' order: the list the pages word in the interface language.
std::vector<std::string_view> audio_error_texts();
bool is_recoverable(AudioErrorKind kind);

using Clock = std::chrono::steady_clock;

struct CaptureStats {
  std::uint64_t chunks_sent = 0;
  std::optional<Clock::time_point> last_chunk_time;
};

using AudioErrorCallback = std::function<void(AudioErrorKind)>;

// What the recording state holds of one source, the microphone or the system audio.
struct RecordingSource {
  std::mutex device_mutex;
  std::shared_ptr<const AudioDevice> device;
  // The recorded time (pauses left out) from which nothing of the source reached the recording,
  // when its stream ended with the sound server or its speakers went away; under the state's
  // `lost_sources_mutex`.
  std::optional<double> lost_at;
};

struct RecordingState {
  std::atomic<bool> is_recording{false};
  std::atomic<bool> is_paused{false};

  // The microphone's, then the system audio's.
  std::array<RecordingSource, 2> sources;
  RecordingSource& source(DeviceType type) { return sources[type == DeviceType::System ? 1 : 0]; }
  std::mutex pipeline_sender_mutex;
  std::optional<Sender<CapturedAudio>> pipeline_sender;
  std::mutex error_callback_mutex;
  std::unique_ptr<AudioErrorCallback> error_callback;
  std::mutex capture_stats_mutex;
  CaptureStats capture_stats;
  std::mutex start_time_mutex;
  std::optional<Clock::time_point> start_time;
  // Whether capture has begun (the clock restarted with it): before, the recording's time is not
  // yet the audio's, and a start that fails never gets here.
  std::atomic<bool> capture_started{false};
  // When capture ended (the first stop); the recording's clock stands still from then on.
  std::optional<Clock::time_point> stop_time;
  std::mutex pause_start_mutex;
  std::optional<Clock::time_point> pause_start;
  std::mutex total_pause_mutex;
  Clock::duration total_pause{};

  // Guards the sources' `lost_at`: sources whose stream ended with the sound server are
  // reconnected when it answers again, lost speakers once they are listed again.
  std::mutex lost_sources_mutex;
  // Minutes of a sound server away with every source that were reported as stream errors.
  std::atomic<std::uint32_t> server_away_minutes_reported{0};

  // The App's microphone levels, fed with every microphone buffer for its silence watch; none:
  // not fed.
  std::shared_ptr<MicLevels> mic_levels;

  std::atomic<std::uint32_t> total_errors{0};
  std::atomic<std::uint32_t> recoverable_errors{0};
  std::mutex last_error_mutex;
  std::optional<AudioErrorKind> last_error;
};

std::shared_ptr<RecordingState> new_recording_state();

void mark_recording_started(RecordingState& state);
// Restarts the recording's clock at the moment capture begins: what the start did before (the
// voice detection, the meeting folder, opening the devices) is not recorded time.
void restart_recording_clock(RecordingState& state);
void mark_recording_stopped(RecordingState& state);
void reset_recording_state(RecordingState& state);

std::expected<void, std::string> pause_recording_state(RecordingState& state);
std::expected<void, std::string> resume_recording_state(RecordingState& state);

std::optional<double> recording_elapsed_seconds(RecordingState& state);
double total_pause_seconds(RecordingState& state);
std::optional<double> current_pause_seconds(RecordingState& state);
// The recorded time: from the start to now, or to the stop once stopped, without the pauses. A
// pause that is running when the recording stops ends with the stop.
std::optional<double> active_recording_seconds(RecordingState& state);

void set_pipeline_sender(RecordingState& state, std::optional<Sender<CapturedAudio>> sender);
// Why a buffer did not reach the pipeline: it has no sender yet (the start is still setting it
// up), or its receiving end is gone.
enum class SendAudioError { not_ready, receiver_gone };
std::string_view send_audio_error_text(SendAudioError error);
// Hands one buffer to the pipeline; never waits. Audio captured during a pause is dropped.
std::expected<void, SendAudioError> send_captured_audio(RecordingState& state, CapturedAudio audio);

// The device the recording captures `source` from; none before its stream opened and after the stop.
std::shared_ptr<const AudioDevice> source_device(RecordingState& state, DeviceType source);
void set_source_device(RecordingState& state, DeviceType source, std::shared_ptr<const AudioDevice> device);

// A source whose stream the sound server took with it, or whose speakers went away, lost from
// the recorded time `at` (now when not given); a later call moves that time, `clear_lost_source`
// ends it.
void mark_source_lost(RecordingState& state, DeviceType source, std::optional<double> at = std::nullopt);
void clear_lost_source(RecordingState& state, DeviceType source);
struct LostSources {
  std::optional<double> microphone, system;
  bool any() const { return microphone || system; }
};
LostSources lost_sources(RecordingState& state);

void set_audio_error_callback(RecordingState& state, AudioErrorCallback callback);
// Counts the error; ten recoverable errors, any other error, or fifteen in all stop the recording.
void report_audio_error(RecordingState& state, AudioErrorKind kind);
bool had_fatal_audio_error(RecordingState& state);
// A sound server away with every source of the recording for `away_seconds` (recorded time):
// nothing arrives while the recording's time goes on. Each whole minute of it counts as one
// recoverable stream error (the pages hear of each as "recording-error"), so by the rule above a
// server away for about ten minutes stops the recording. True when the recording is stopped.
// `sound_server_back` starts the count again.
bool note_sound_server_away(RecordingState& state, double away_seconds);
void sound_server_back(RecordingState& state);
CaptureStats audio_chunk_stats(RecordingState& state);

// The error callback of a recording start: emits "recording-error" with the kind's text to every
// window while the program runs.
AudioErrorCallback emit_recording_error(const std::shared_ptr<App>& app);

}  // namespace tovrinax::audio
