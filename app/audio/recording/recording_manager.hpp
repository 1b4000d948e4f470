// The object one recording owns from its start to its stop: the saver of its meeting folder, the
// capture streams, the shared recording state, the audio pipeline and the device monitor, with
// the recording's switches. The start brings them up in a fixed order: the pipeline first (so
// the first captured buffer finds its sender), then the saver's tasks, then the streams, then the
// device monitor.
#pragma once
#include "audio/capture/device_monitor.hpp"
#include "audio/pipeline/pipeline.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/pipeline/recording_state.hpp"
#include "audio/capture/stream.hpp"
#include "platform/audio_host.hpp"
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tovrinax {
class EventBus;
}

namespace tovrinax::audio {

struct RecordingManager {
  std::shared_ptr<RecordingSaver> saver = std::make_shared<RecordingSaver>();
  AudioStreamManager streams;
  std::shared_ptr<RecordingState> recording_state = new_recording_state();
  AudioPipelineHandle pipeline;
  std::shared_ptr<platform::AudioHost> host;
  std::unique_ptr<DeviceMonitor> device_monitor;            // none in a manager built without one
  std::optional<DeviceEventReceiver> device_events;  // taken out by the recording start
  bool in_person = false;
  bool echo_guard = true;
  bool save_source_tracks = true;
  // Set by the start: the echo guard is on (both sources, not in person, the preference on).
  bool echo_guard_active = false;
  // Record-only mode of the running recording, read by the pipeline for every speech chunk; none
  // means never record-only. Must outlive the pipeline.
  const std::atomic<bool>* record_only = nullptr;
  // The recorded time (pauses left out) when capture stopped: the stop clears the recording
  // state's clock long before the save, which comes after the wait for the last transcripts.
  std::optional<double> recorded_seconds;
};

// No stream: neither the microphone's nor the system audio's capture stream could be opened (the
// error is the log's; the user reads it in the interface language).
enum class StartFailureKind { SpeechStartup, Start, NoStreams };
struct StartFailure {
  StartFailureKind kind;
  std::string error;
};

// A manager whose streams come from `host`; a device monitor is added when a runtime is given.
std::unique_ptr<RecordingManager> new_recording_manager(std::shared_ptr<platform::AudioHost> host,
                                                        Runtime* runtime = nullptr);

// Starts the recording; answers the receiving end of the speech chunks, for transcription.
std::expected<Receiver<SpeechChunk>, StartFailure> start_recording_manager(
    RecordingManager& manager, std::shared_ptr<const AudioDevice> microphone,
    std::shared_ptr<const AudioDevice> system, bool save_audio);

// Stops the streams (no buffer is captured after it), flushes the voice detection, closes the
// pipeline's input and waits for the pipeline to end: everything captured has then reached the
// speech channel, the saver and the side recording.
void stop_streams_with_flush(RecordingManager& manager);

// Finishes the meeting folder; failures are logged and their text answered, so the stop can tell
// the user that nothing was saved. Blocking.
std::optional<std::string> save_recording(RecordingManager& manager, EventBus& events);

}  // namespace tovrinax::audio
