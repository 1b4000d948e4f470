// The device events of a running recording, and the streams brought back once the sound server
// that took them returns.
#include "audio/recording/recording_session.hpp"

#include "audio/capture/discovery.hpp"
#include "audio/capture/stream.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/audio_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace tovrinax::audio {
namespace {
using namespace std::chrono_literals;

std::string describe_event(const DeviceEvent& event) {
  switch (event.kind) {
    case DeviceEvent::Kind::DeviceDisconnected:
      return fmt::format("DeviceDisconnected {{ device_name: \"{}\", device_type: {} }}", event.device_name,
                         monitored_type_name(event.device_type));
    case DeviceEvent::Kind::DeviceReconnected:
      return fmt::format("DeviceReconnected {{ device_name: \"{}\", device_type: {} }}", event.device_name,
                         monitored_type_name(event.device_type));
    case DeviceEvent::Kind::DeviceListChanged: return "DeviceListChanged";
  }
  return "DeviceListChanged";
}

std::string_view kind_name(MonitoredDeviceType type) {
  return type == MonitoredDeviceType::Microphone ? "Microphone" : "System";
}

// Puts the new microphone stream into the manager (the old one is gone already), points the
// device monitor at it and the recording's own system-audio device, and records the device.
void install_mic_stream(RecordingManager& manager, AudioStream stream, std::shared_ptr<const AudioDevice> device,
                        std::optional<std::string> system_audio_name) {
  manager.streams.microphone = std::move(stream);
  if (manager.device_monitor) update_tracked_devices(*manager.device_monitor, device->name, std::move(system_audio_name));
  set_source_device(*manager.recording_state, DeviceType::Microphone, std::move(device));
}

}  // namespace

std::expected<void, std::string> replace_source_stream(RecordingSession& session, DeviceType source,
                                                       std::shared_ptr<const AudioDevice> device,
                                                       const std::shared_ptr<RecordingState>& state,
                                                       std::string_view what) {
  const std::string_view kind = source == DeviceType::System ? "system audio" : "mic";
  std::optional<AudioStream> old;
  std::shared_ptr<platform::AudioHost> host;
  std::shared_ptr<HandOverQueue> hand_over;
  auto taken = session.with_live_manager([&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
    if (!recording_manager) return std::unexpected(std::string("Recording manager not available"));
    if (!recording_manager->recording_state->is_recording)
      return std::unexpected(fmt::format("Recording stopped — aborting {}", what));
    if (recording_manager->recording_state != state)
      return std::unexpected(fmt::format("Session changed before {} — aborting", what));
    auto& streams = recording_manager->streams;
    old = std::exchange(source == DeviceType::System ? streams.system_audio : streams.microphone, std::nullopt);
    host = recording_manager->host;
    hand_over = recording_manager->pipeline.hand_over;
    return {};
  });
  if (!taken) return taken;
  if (old) stop_audio_stream(std::move(*old));
  std::this_thread::sleep_for(50ms);
  LOG_INFO(events_target, "[{}] Creating new {} stream for '{}' (lock released)", what, kind, device->name);
  if (!host) return std::unexpected(fmt::format("Failed to create {} stream: No audio host", kind));
  auto sink = std::make_shared<PipelineCaptureSink>(state, hand_over);
  auto stream = create_capture_streams(*host, device, sink, source);
  if (!stream) return std::unexpected(fmt::format("Failed to create {} stream: {}", kind, stream.error()));
  auto installed = session.with_live_manager([&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
    if (!recording_manager) {
      stop_audio_stream(std::move(*stream));
      return std::unexpected(fmt::format("Recording manager gone during {}", what));
    }
    if (recording_manager->recording_state != state) {
      stop_audio_stream(std::move(*stream));
      return std::unexpected(fmt::format("Session changed during {} — discarding stale stream", what));
    }
    if (source == DeviceType::System) {
      recording_manager->streams.system_audio = std::move(*stream);
      set_source_device(*state, DeviceType::System, std::move(device));
    } else {
      auto system_device = source_device(*state, DeviceType::System);
      std::optional<std::string> system_name = system_device ? std::optional(system_device->name) : std::nullopt;
      install_mic_stream(*recording_manager, std::move(*stream), std::move(device), std::move(system_name));
    }
    return {};
  });
  // The source delivers again: a stream the sound server took before a swap is not brought back
  // over this one.
  if (installed) clear_lost_source(*state, source);
  return installed;
}

void reconnect_lost_sources(App& app, const std::shared_ptr<RecordingState>& state) {
  auto lost = lost_sources(*state);
  if (!lost.any() || !is_session_live(app, state)) return;
  std::shared_ptr<platform::AudioHost> host;
  bool still_delivering = false;
  auto& session = recording_session(app);
  bool same = session.with_live_manager([&](RecordingManager* recording_manager) {
    if (!recording_manager || recording_manager->recording_state != state) return false;
    host = recording_manager->host;
    const auto& streams = recording_manager->streams;
    still_delivering = (streams.microphone && !lost.microphone) || (streams.system_audio && !lost.system);
    return true;
  });
  if (!same || !host) return;
  auto listed = host->devices();
  if (!listed) {
    LOG_DEBUG(events_target, "[RECONNECT] Sound server still away: {}", listed.error());
    if (still_delivering) return;
    // Nothing reaches the recording while its time goes on: the pages are told each minute, and
    // a server that does not come back stops the capture (ended by `end_recording_given_up`).
    auto now = active_recording_seconds(*state).value_or(0.0);
    auto since = std::min(lost.microphone.value_or(now), lost.system.value_or(now));
    if (note_sound_server_away(*state, now - since))
      LOG_ERROR(events_target, "[RECONNECT] The sound server did not come back; the recording is stopped");
    return;
  }
  sound_server_back(*state);
  // The time every source was away is in the recording already: the pipeline's clock kept it as
  // silence while nothing came.
  auto now = active_recording_seconds(*state).value_or(0.0);
  for (auto [source, since] : {std::pair{DeviceType::Microphone, lost.microphone}, std::pair{DeviceType::System, lost.system}}) {
    if (!since) continue;
    const bool system = source == DeviceType::System;
    const std::string_view kind = system ? "System audio" : "Microphone";
    // The server is back: a source that does not come back with it counts as lost from now.
    mark_source_lost(*state, source, now);
    auto device = source_device(*state, source);
    if (!device) {
      clear_lost_source(*state, source);
      continue;
    }
    // A lost source is waited for under its own name: a stream opened now would record the
    // default device the capture falls back to under the lost one's name, told as hearing again.
    // Lost speakers come back or stay lost; a microphone the server does not bring back is
    // reported gone by the device monitor, and the recording moves to the default microphone.
    const auto& devices = system ? listed->outputs : listed->inputs;
    if (std::ranges::none_of(devices, [&](const auto& listed_device) { return is_saved_device(listed_device.name, device->name); })) {
      LOG_DEBUG(events_target, "[RECONNECT] {} '{}' not back yet", kind, device->name);
      continue;
    }
    auto rebuilt = replace_source_stream(session, source, device, state, "reconnect");
    if (!rebuilt) {
      LOG_WARN(events_target, "[RECONNECT] {} '{}' not back yet: {}", kind, device->name, rebuilt.error());
      continue;
    }
    LOG_INFO(events_target, "[RECONNECT] {} '{}' records again", kind, device->name);
    app.events().emit<"recording-audio-restored">(AudioRestored{device->name, system ? "system" : "microphone"});
  }
}

namespace {
// The capture gives up after too many audio errors (a device lost again and again, a sound server
// that does not come back): nothing is recorded from then on, so the recording ends as the stop
// button ends it, saved with all it took, instead of looking as if it went on. The pages are told
// the error that ended it, and the frame saves the meeting as after a stop from the tray. True
// once begun.
bool end_recording_given_up(App& app, const std::shared_ptr<RecordingState>& state) {
  if (state->is_recording || !is_session_live(app, state)) return false;
  LOG_ERROR(events_target, "[DEVICE_EVENTS] The capture stopped after too many audio errors; the recording is stopped");
  std::optional<AudioErrorKind> last;
  {
    std::lock_guard lock(state->last_error_mutex);
    last = state->last_error;
  }
  // The thread stops this recording by its state: one the user stopped meanwhile, and the next
  // started, is left alone.
  std::thread([app = app.shared_from_this(), state, gave_up = last.value_or(AudioErrorKind::StreamFailed)] {
    auto stopped = stop_given_up_recording(*app, state, gave_up);
    if (!stopped)
      LOG_ERROR(events_target, "The recording could not be stopped: {}", stopped.error());
    else if (*stopped == StopRecordingOutcome::stopped)
      app->events().emit<"recording-stop-complete">(true);
  }).detach();
  return true;
}
}  // namespace

void device_events_task(App& app, DeviceEventReceiver events, std::shared_ptr<RecordingState> state) {
  // Streams the sound server took with it are tried again on this schedule.
  constexpr auto reconnect_interval = 2000ms;
  auto next_reconnect = std::chrono::steady_clock::now() + reconnect_interval;
  bool ending = false;
  LOG_INFO(events_target, "[DEVICE_EVENTS] Background event processor started");
  for (;;) {
    auto event = events.receive(reconnect_interval);
    if (auto due = std::chrono::steady_clock::now(); due >= next_reconnect) {
      next_reconnect = due + reconnect_interval;
      reconnect_lost_sources(app, state);
      ending = ending || end_recording_given_up(app, state);
    }
    if (!event) {
      if (events.closed()) break;
      continue;
    }
    if (auto& session = recording_session(app); !session.is_recording() || session.stop_in_progress()) {
      LOG_INFO(events_target, "[DEVICE_EVENTS] Recording stopped — ignoring event: {}", describe_event(*event));
      continue;
    }
    switch (event->kind) {
      case DeviceEvent::Kind::DeviceDisconnected:
        LOG_INFO(events_target, "[DEVICE_EVENTS] Device disconnected: '{}' ({})", event->device_name,
                 kind_name(event->device_type));
        if (event->device_type == MonitoredDeviceType::Microphone)
          app.runtime().spawn_blocking([app = app.shared_from_this(), lost = event->device_name, state] {
            run_mic_fallback(*app, lost, state);
          });
        break;
      case DeviceEvent::Kind::DeviceReconnected:
        LOG_INFO(events_target, "[DEVICE_EVENTS] Device reconnected: '{}' ({}) — staying on current mic (fallback is sticky)",
                 event->device_name, kind_name(event->device_type));
        break;
      case DeviceEvent::Kind::DeviceListChanged:
        LOG_DEBUG(events_target, "[DEVICE_EVENTS] Device list changed");
        break;
    }
  }
  LOG_INFO(events_target, "[DEVICE_EVENTS] Background event processor stopped (channel closed)");
}
}  // namespace tovrinax::audio
