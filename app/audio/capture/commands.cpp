/*
 * Binds command names to the audio functions and turns their failures into CommandError, whose
 * text is what the caller gets. Handlers fetch the audio host or the detector slot from the app's
 * state at the time of the call, so manage_audio_state has to run before the first such command,
 * though not before registration. Device commands ask the host, while the permission and back-end
 * commands answer with fixed values. System-audio monitoring keeps at most one detector in the
 * shared slot, guarded by the slot's mutex.
 */
#include "audio/capture/commands.hpp"

#include "audio/capture/discovery.hpp"
#include "audio/capture/mic_check.hpp"
#include "audio/capture/playback_monitor.hpp"
#include "audio/capture/simple_level_monitor.hpp"
#include "audio/capture/system_detector.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"

namespace tovrinax::audio {
namespace {
// One mechanism that captures the computer's sound.
struct AudioBackendInfo {
  std::string id;
  std::string name;
  std::string description;
};

// The order of the fields here is the order of the keys in the JSON text: id, name, description.
constexpr auto record_layout(std::type_identity<AudioBackendInfo>) {
  using B = AudioBackendInfo;
  return record<B>("AudioBackendInfo", field<&B::id>("id"), field<&B::name>("name"),
                   field<&B::description>("description"));
}

std::shared_ptr<platform::AudioHost> host_of(CommandContext& context) {
  return context.state<platform::AudioHost>("audioHost");
}

void register_device_commands(CommandTable& table) {
  table.add("get_audio_devices", RunMode::task, [](CommandContext& c) { return list_audio_devices(*host_of(c)); });
  table.add("trigger_microphone_permission", RunMode::task,
            [](CommandContext& c) { return trigger_audio_permission(*host_of(c)); });
  table.add("check_microphone", RunMode::task,
            [](CommandContext& c, Arg<"deviceName", std::optional<std::string>> name) -> MicCheckResult {
    // This frame holds the host's shared pointer until the call has its result, so the lambda can
    // take host and name by reference. Without a deviceName the default input is checked, and a
    // failed check becomes a CommandError.
    auto host = host_of(c);
    auto result = c.app().runtime().run_blocking([&] { return check_microphone(*host, *name); });
    if (!result) throw CommandError(result.error());
    return std::move(*result);
  });
  table.add("start_audio_level_monitoring", RunMode::task,
            [](CommandContext& c, Arg<"deviceNames", std::vector<std::string>> names) {
    start_audio_level_monitoring(c.app(), *std::move(names));
  });
  table.add("stop_audio_level_monitoring", RunMode::task, [](CommandContext& c) { stop_audio_level_monitoring(c.app()); });
  table.add("get_active_audio_output", RunMode::task, [](CommandContext& c) -> AudioOutputInfo {
    auto info = get_active_audio_output(*host_of(c));
    if (!info) throw CommandError(info.error());
    return std::move(*info);
  });
}

// No right has to be granted for the computer's own sound on this system.
void register_permission_commands(CommandTable& table) {
  table.add("check_screen_recording_permission_command", RunMode::task, [](CommandContext&) { return true; });
  table.add("request_screen_recording_permission_command", RunMode::task, [](CommandContext&) {});
  table.add("trigger_system_audio_permission_command", RunMode::task, [](CommandContext& c) -> bool {
    // The work is one log line and a true, but an exception out of run_blocking still reaches the
    // caller as a command error, with "Task join error: " in front.
    try {
      return c.app().runtime().run_blocking([] {
        LOG_INFO("app_lib::audio::permissions", "System audio permissions not required on this platform");
        return true;
      });
    } catch (const std::exception& error) {
      throw CommandError(fmt::format("Task join error: {}", error.what()));
    }
  });
}

void register_system_audio_commands(CommandTable& table) {
  auto slot_of = [](CommandContext& c) { return c.state<SystemAudioDetectorSlot>("detectorState"); };
  table.add("start_system_audio_monitoring", RunMode::task, [slot_of](CommandContext& c) {
    auto slot = slot_of(c);
    // Held from the check to the store, so two starts at once cannot both find the slot empty.
    std::lock_guard lock(slot->mutex);
    if (slot->detector) throw CommandError("System audio monitoring is already active");
    SystemAudioDetector detector;
    // A weak reference, because the detector ends up in the app's own state: a strong one kept by
    // the callback would let the app keep itself alive. Once the app is gone, an event is dropped.
    detector.start_detection([app = c.app().weak_from_this()](const SystemAudioEvent& event) {
      if (auto alive = app.lock()) emit_system_audio_event(*alive, event);
    });
    // Filled last: if start_detection throws, the slot stays empty and a later start can try
    // again.
    slot->detector = detector;
  });
  table.add("stop_system_audio_monitoring", RunMode::task, [slot_of](CommandContext& c) {
    auto slot = slot_of(c);
    std::lock_guard lock(slot->mutex);
    if (!slot->detector) throw CommandError("System audio monitoring is not active");
    // The empty slot is what turns the status to false and lets the next start through.
    slot->detector.reset();
  });
  table.add("get_system_audio_monitoring_status", RunMode::task, [slot_of](CommandContext& c) -> bool {
    auto slot = slot_of(c);
    std::lock_guard lock(slot->mutex);
    return slot->detector.has_value();
  });
  table.add("start_system_audio_capture_command", RunMode::task, [](CommandContext&) {
    throw CommandError("Failed to start system audio capture: System audio capture not yet implemented for this platform");
  });
  table.add("list_system_audio_devices_command", RunMode::task, [](CommandContext& c) {
    auto names = list_system_audio_devices(*host_of(c));
    // A failed listing is an error here, whereas get_audio_devices answers the same failure with
    // an empty list.
    if (!names) throw CommandError(fmt::format("Failed to list system audio devices: {}", names.error()));
    return std::move(*names);
  });
  // True means that the device listing succeeded, even if it holds no device; the reason for a
  // failure is not passed on.
  table.add("check_system_audio_permissions_command", RunMode::task,
            [](CommandContext& c) { return host_of(c)->devices().has_value(); });
}
// The mechanism that captures the computer's sound: one kind exists, and the commands neither
// store nor change anything.
void register_audio_backend_commands(CommandTable& table) {
  static constexpr std::string_view only_backend = "screencapturekit";
  table.add("get_available_audio_backends", RunMode::task,
            [](CommandContext&) { return std::vector<std::string>{std::string(only_backend)}; });
  table.add("get_audio_backend_info", RunMode::task, [](CommandContext&) {
    return std::vector<AudioBackendInfo>{{.id = std::string(only_backend),
                                          .name = std::string(backend_name(AudioCaptureBackend::ScreenCaptureKit)),
                                          .description = "Default system audio capture"}};
  });
  table.add("get_current_audio_backend", RunMode::task,
            [](CommandContext&) { return std::string(only_backend); });
  table.add("set_audio_backend", RunMode::task, [](CommandContext&, Arg<"backend", std::string> backend) {
    // Compares with the id exactly, so the display name "ScreenCaptureKit" is refused like an
    // unknown back end.
    if (*backend != only_backend) throw CommandError(fmt::format("Backend {} not available on this platform", *backend));
  });
}
}  // namespace

void manage_audio_state(App& app, std::shared_ptr<platform::AudioHost> host) {
  app.state().manage<platform::AudioHost>(std::move(host));
  app.state().manage(std::make_shared<SystemAudioDetectorSlot>());
}

void register_audio_commands(CommandTable& table) {
  register_device_commands(table);
  register_permission_commands(table);
  register_system_audio_commands(table);
  register_audio_backend_commands(table);
}

}  // namespace tovrinax::audio
