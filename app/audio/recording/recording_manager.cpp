/*
 * Runs one recording from start to saved files by joining the capture streams, the audio pipeline,
 * the saver and the optional device monitor. Starting builds the chain from its far end: channels,
 * pipeline and saver are ready before a stream can deliver audio, and the caller gets the
 * receiving end of the speech channel. Stopping goes the other way, from the streams to the
 * pipeline, and notes the recorded length. Saving comes after that and uses the noted length. The
 * shared recording state links the steps.
 */
#include "audio/recording/recording_manager.hpp"
#include "audio/capture/device_detection.hpp"
#include "audio/capture/discovery.hpp"
#include "audio/recording_parts.hpp"
#include "core/log.hpp"

#include <chrono>
#include <thread>

namespace tovrinax::audio {
namespace {
constexpr std::string_view recording_manager_log = "app_lib::audio::recording_manager";

// An absent device still gets a description, with the given label and the Unknown kind, so the
// pipeline is handed two entries in each case. Classification works from the name and fixed
// figures, not from the device's own format.
PipelineDevice describe(const std::shared_ptr<const AudioDevice>& device, const char* absent) {
  if (!device)
    return {absent, std::string(device_kind_name(AudioDeviceKind::Unknown))};
  return {device->name, std::string(device_kind_name(classify_audio_device(device->name, 512, 48000)))};
}

// Undoes a start whose streams could not be opened; nothing is saved.
void clean_up_failed_start(RecordingManager& manager) {
  if (manager.recording_state->is_recording) {
    LOG_DEBUG(recording_manager_log, "Stopping recording without saving during cleanup");
    mark_recording_stopped(*manager.recording_state);
    // A stream that fails to stop is only logged, so the pipeline is still shut down and the state
    // still reset.
    if (auto stopped = stop_all_audio_streams(manager.streams); !stopped)
      LOG_ERROR(recording_manager_log, "Error stopping audio streams during cleanup: {}", stopped.error());
    stop_audio_pipeline(manager.pipeline);
  }
  // Runs even when the state was not recording: the next start must not inherit old state or the
  // part meant for this one.
  reset_recording_state(*manager.recording_state);
  manager.saver->parts->clear_resume_session();
}
}  // namespace


// Without a runtime there is no device monitor and no event receiver. The host is copied into the
// manager first, because it is moved into the monitor afterwards.
std::unique_ptr<RecordingManager> new_recording_manager(std::shared_ptr<platform::AudioHost> host, Runtime* runtime) {
  auto manager = std::make_unique<RecordingManager>();
  manager->host = host;
  if (runtime) {
    auto [monitor, events] = new_device_monitor(std::move(host), *runtime);
    manager->device_monitor = std::move(monitor);
    manager->device_events.emplace(std::move(events));
  }
  return manager;
}

// The failure kind tells how far the start got: SpeechStartup when the pipeline did not start,
// Start when the saver could not begin, NoStreams when no device could be opened.
std::expected<Receiver<SpeechChunk>, StartFailure> start_recording_manager(
    RecordingManager& manager, std::shared_ptr<const AudioDevice> microphone,
    std::shared_ptr<const AudioDevice> system, bool save_audio) {
  LOG_INFO(recording_manager_log, "Starting recording manager (auto_save: {})", save_audio);
  auto [speech_tx, speech_rx] = make_channel<SpeechChunk>();
  auto [mixed_tx, mixed_rx] = make_channel<std::vector<float>>();
  mark_recording_started(*manager.recording_state);

  auto mic_info = describe(microphone, "No Microphone");
  auto system_info = describe(system, "No System Audio");
  // True only with both devices present, the setting on and no in-person recording. The pipeline
  // switch further down leaves the devices out, as it gets them as separate flags: with a
  // microphone alone this is false while the switch can be true.
  manager.echo_guard_active = microphone && system && !manager.in_person && manager.echo_guard;

  std::optional<Sender<SourceFrames>> sources_tx;
  std::optional<Receiver<SourceFrames>> sources_rx;
  // Separate source tracks need both settings. Otherwise both ends stay empty and no recorder for
  // them is started below.
  if (save_audio && manager.save_source_tracks) {
    auto [tx, rx] = make_channel<SourceFrames>();
    sources_tx.emplace(std::move(tx));
    sources_rx.emplace(std::move(rx));
  }
  PipelineSwitches switches{microphone != nullptr, system != nullptr, !manager.in_person && manager.echo_guard,
                            manager.record_only, live_pause_guess_ms};
  // The sending ends are moved into the pipeline; this function keeps the receiving ends for the
  // saver and the caller.
  if (auto started = start_audio_pipeline(manager.pipeline, {.recording_state = manager.recording_state,
                                                             .speech_out = std::move(speech_tx),
                                                             .mixed_out = std::move(mixed_tx),
                                                             .sources_out = std::move(sources_tx),
                                                             .sample_rate = 48000,
                                                             .microphone = mic_info,
                                                             .system = system_info,
                                                             .switches = switches});
      !started) {
    mark_recording_stopped(*manager.recording_state);
    return std::unexpected(StartFailure{StartFailureKind::SpeechStartup, started.error()});
  }

  // From here on the pipeline is running, so a failure needs the full cleanup and not just the
  // stopped mark.
  if (auto storage = manager.saver->start_accumulation(save_audio, std::move(mixed_rx)); !storage) {
    clean_up_failed_start(manager);
    return std::unexpected(StartFailure{StartFailureKind::Start, storage.error()});
  }
  if (sources_rx) start_sources_recorder(*manager.saver, std::move(*sources_rx));
  manager.saver->set_recording_devices(microphone ? std::optional(microphone->name) : std::nullopt,
                                       system ? std::optional(system->name) : std::nullopt);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  auto backend = backend_name(current_audio_backend());
  LOG_INFO(recording_manager_log, "🎙️ Starting audio streams with backend: {}", backend);
  // Both streams share this sink, which passes captured audio on to the pipeline through its
  // hand_over.
  auto sink = std::make_shared<PipelineCaptureSink>(manager.recording_state, manager.pipeline.hand_over);
  if (microphone) {
    LOG_INFO(recording_manager_log, "🎤 Creating microphone stream: {}", microphone->name);
    // A missing host is turned into the same kind of error as a stream that will not open, so one
    // branch handles both.
    auto stream = manager.host ? create_capture_streams(*manager.host, microphone, sink, DeviceType::Microphone)
                               : std::unexpected(std::string("No audio host"));
    if (stream) {
      // The device is entered in the state only once its stream exists. A failure here does not
      // end the start, since system audio alone is enough.
      set_source_device(*manager.recording_state, DeviceType::Microphone, microphone);
      manager.streams.microphone = std::move(*stream);
      LOG_INFO(recording_manager_log, "✅ Microphone stream created successfully");
    } else {
      LOG_ERROR(recording_manager_log, "❌ Failed to create microphone stream: {}", stream.error());
    }
  } else {
    LOG_INFO(recording_manager_log, "ℹ️ No microphone device specified, skipping microphone stream");
  }
  if (system) {
    LOG_INFO(recording_manager_log, "🔊 Creating system audio stream: {} (backend: {})", system->name, backend);
    auto stream = manager.host ? create_capture_streams(*manager.host, system, sink, DeviceType::System)
                               : std::unexpected(std::string("No audio host"));
    if (stream) {
      set_source_device(*manager.recording_state, DeviceType::System, system);
      manager.streams.system_audio = std::move(*stream);
      LOG_INFO(recording_manager_log, "✅ System audio stream created with {} backend", backend);
    } else {
      LOG_WARN(recording_manager_log, "⚠️ Failed to create system audio stream: {}", stream.error());
    }
  } else {
    LOG_INFO(recording_manager_log, "ℹ️ No system device specified, skipping system audio stream");
  }
  // One working stream is enough: if the microphone fails and system audio opens, the start
  // succeeds with 1 active stream. Only when neither is there is everything undone.
  if (!manager.streams.microphone && !manager.streams.system_audio) {
    clean_up_failed_start(manager);
    return std::unexpected(StartFailure{StartFailureKind::NoStreams, "No audio streams could be created"});
  }
  // The audio file holds what was captured from here on: the timer starts with it, so the
  // recorded time and the file's length agree.
  restart_recording_clock(*manager.recording_state);

  if (manager.device_monitor) {
    // Recording goes on without device monitoring, so a failure here is a warning and not a failed
    // start.
    if (auto monitoring = start_device_monitor(*manager.device_monitor, microphone, system); !monitoring)
      LOG_WARN(recording_manager_log, "Failed to start device monitoring: {}", monitoring.error());
    else
      LOG_INFO(recording_manager_log, "✅ Device monitoring started");
  }
  LOG_INFO(recording_manager_log, "Recording manager started successfully with {} active streams",
           (manager.streams.microphone ? 1 : 0) + (manager.streams.system_audio ? 1 : 0));
  // The move is needed: speech_rx is a structured binding, which a plain return would not move
  // from.
  return std::move(speech_rx);
}

// The order matters. Streams stop before the flush, so no new audio arrives behind it, and the
// pipeline is stopped last because the flush still needs it. The length is read after the stopped
// mark and kept for save_recording.
void stop_streams_with_flush(RecordingManager& manager) {
  if (manager.device_monitor) stop_device_monitor(*manager.device_monitor);
  if (auto stopped = stop_all_audio_streams(manager.streams); !stopped)
    LOG_ERROR(recording_manager_log, "Error stopping audio streams: {}", stopped.error());
  force_flush_pipeline(*manager.recording_state);
  mark_recording_stopped(*manager.recording_state);
  manager.recorded_seconds = active_recording_seconds(*manager.recording_state);
  stop_audio_pipeline(manager.pipeline);
}

// Returns the error text on failure and nothing on success, which includes the case where no file
// was written.
std::optional<std::string> save_recording(RecordingManager& manager, EventBus& events) {
  LOG_DEBUG(recording_manager_log, "Saving recording with transcript chunks");
  // Prefers the length noted at the stop and asks the state only when there is none; it may still
  // be empty, and then the saver gets no duration.
  auto duration = manager.recorded_seconds ? manager.recorded_seconds : active_recording_seconds(*manager.recording_state);
  LOG_INFO(recording_manager_log, "Recording duration from state: {}s", duration ? std::to_string(*duration) : "None");
  auto saved = finalize_recording_files(*manager.saver, duration, events);
  LOG_DEBUG(recording_manager_log, "Recording save operation completed");
  if (!saved) {
    LOG_ERROR(recording_manager_log, "Failed to save recording: {}", saved.error());
    return saved.error();
  }
  // Two layers: the outer one holds success or error, the inner one the saved path, which is empty
  // when there was nothing to save.
  if (*saved)
    LOG_INFO(recording_manager_log, "Recording saved successfully to: {}", **saved);
  else
    LOG_DEBUG(recording_manager_log, "Recording not saved (auto-save disabled or no audio data)");
  return std::nullopt;
}

}  // namespace tovrinax::audio
