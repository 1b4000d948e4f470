// The running recording as the pages, the tray and the other back-end parts see it: its start
// (devices chosen, the recording manager brought up, the process-wide slots filled, the recording
// lock written), its stop (capture ended, the last speech handed over and transcribed, the meeting
// folder finished), pause and resume, the status queries, markers and live corrections.
//
// Process-wide slots of the running recording, each behind its own lock, held only to read, take
// or replace the value and never across a wait: the recording manager, the transcription task and
// the id of the saver's "transcript-update" listener. The manager is stored before IS_RECORDING is
// set, so whoever sees IS_RECORDING finds a manager; the lock order is the manager's slot first,
// then the recording state's and the saver's own locks.
#pragma once

#include "audio/device_monitor.hpp"
#include "audio/pipeline.hpp"
#include "audio/recording_preferences.hpp"
#include "audio/recordings_folder.hpp"
#include "core/channel.hpp"
#include "records/json.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {

struct RecordingManager;

// Set while a stop runs; a start refuses meanwhile.
extern std::atomic<bool> STOP_IN_PROGRESS;
// The transcription worker reports the first speech once per recording.
extern std::atomic<bool> SPEECH_DETECTED_EMITTED;
// Failed microphone replacements of the running recording; at three no further one is tried.
extern std::atomic<std::uint32_t> MIC_FALLBACK_FAILURES;
// A microphone replacement runs; a second one is not started meanwhile.
extern std::atomic<bool> MIC_SWAP_IN_PROGRESS;

// The recording choices a start reads from the stored recording preferences. Missing keys take
// the values of a fresh record; `save_folder` empty means the default recordings folder.
struct RecordingChoices {
  std::string save_folder;
  bool auto_save = true;
  std::optional<std::string> preferred_mic_device;
  std::optional<std::string> preferred_system_device;
  std::optional<std::string> meeting_mode_default;
  bool echo_guard = true;
  bool save_source_tracks = true;
  bool record_only = false;
  std::uint8_t mic_selection_version = 1, system_selection_version = 1;
  // Filled by a load that rewrote names saved in the older format.
  std::optional<std::string> legacy_mic_device, legacy_system_device;
  bool mic_choice_unresolved = false, system_choice_unresolved = false;
};
RecordingChoices recording_choices_of(const RecordingPreferences& preferences);
// The folder new meeting folders are created in: the saved folder when usable, else the default
// folder, with why the saved one was passed over.
ActiveRecordingsFolder recordings_folder_of(const RecordingChoices& choices);

// The running transcription task: `ended` becomes ready when it has handled every speech chunk.
struct TranscriptionTask {
  std::shared_future<void> ended;
};

// What the recording reaches in other parts of the program, registered as managed state by the
// program's assembly. A part left empty takes the default named beside it.
struct RecordingServices {
  static constexpr std::string_view state_name = "RecordingServices";
  // The recording preferences; default: the stored record, loaded afresh.
  std::function<std::expected<RecordingPreferences, std::string>(App&)> load_recording_preferences;
  // Makes the configured speech engine ready with its model; default: "Speech engine not initialized".
  std::function<std::expected<void, std::string>(App&)> init_local_transcription_engine;
  // Starts the task that transcribes the speech chunks; default: a task that only takes them.
  std::function<TranscriptionTask(App&, Receiver<SpeechChunk>)> start_transcription_task;
  // How long a stop waits for that task to handle the last chunks before it goes on without them.
  std::chrono::seconds transcription_wait{600};
};

enum class DeviceMode { requested, saved };

// 12-hour title of the local time, e.g. "5-Jan-2025 3:04pm".
std::string format_default_meeting_title(const std::tm& local);

// Why a start failed: the cause's text, and whether the recording manager could not start (no
// stream could be opened), which the start answers as "Failed to start recording: {cause}".
inline constexpr std::string_view start_failed_prefix = "Failed to start recording: ";
struct RecordingStartError {
  RecordingStartError(std::string cause, bool manager = false) : text(std::move(cause)), manager_failed(manager) {}
  std::string text;
  bool manager_failed = false;
  // The text the start answers with.
  std::string answer() const;
};

// Starts a recording. Requested mode: an absent name means the system default of that kind;
// saved mode: the names come from the saved preferences. `record_only` makes this one recording
// record-only whatever the preference says (a user with no speech model who records anyway).
std::expected<void, RecordingStartError> start_recording_session(App& app, std::optional<std::string> microphone,
                                                                 std::optional<std::string> system_audio,
                                                                 std::optional<std::string> meeting_name,
                                                                 DeviceMode mode, bool record_only = false);
// Saved mode when neither name is given, else requested mode; shows the started notification.
std::expected<void, std::string> start_recording_with_meeting(App& app, std::optional<std::string> microphone,
                                                              std::optional<std::string> system_audio,
                                                              std::optional<std::string> meeting_name,
                                                              bool record_only = false);

enum class StopRecordingOutcome { stopped, already_stopping, not_active };
std::string_view stop_outcome_name(StopRecordingOutcome outcome);

// Ends the running recording and finishes its meeting folder; "recording-stopped" tells the pages.
// A stop that arrives while a start runs waits for the start and then stops what it started.
std::expected<StopRecordingOutcome, std::string> stop_recording_session(App& app);

// Before the program ends: a running (or starting) recording is stopped as a user's stop stops
// it, waiting at most `limit`. False when the stop did not finish in time.
bool stop_recording_before_exit(App& app, std::chrono::seconds limit);

std::expected<void, std::string> pause_recording_task(App& app);
std::expected<void, std::string> resume_recording_task(App& app);
bool is_recording_paused_flag();

// Seconds recorded so far, pauses excluded; 0 without a recording.
double current_recording_seconds();
std::optional<std::string> current_meeting_folder();
Json get_recording_state();

// True while `state` belongs to the running recording (the very object, not an equal one) and no
// stop has begun.
bool is_session_live(const std::shared_ptr<RecordingState>& state);

// Handles the device monitor's events until its channel closes: a lost microphone starts a
// fallback to the system's default input; everything else is only logged. Every 2 s it also
// reconnects the streams the sound server took with it.
void device_events_task(App& app, DeviceEventReceiver events, std::shared_ptr<RecordingState> state);
// Once the sound server answers again, rebuilds the streams that ended with it on their devices,
// adds the time when no source delivered as silence, and sends "recording-audio-restored"
// ({device_name, source: "microphone" | "system"}) for each. A source not back yet is tried again
// at the next call.
void reconnect_lost_sources(App& app, const std::shared_ptr<RecordingState>& state);
// Moves the running recording from the lost microphone to the default input without stopping it,
// and tells the pages how that went ("mic-device-switched", "mic-swap-failed",
// "mic-recovery-exhausted"). Blocks for its waits.
void run_mic_fallback(App& app, const std::string& lost, std::shared_ptr<RecordingState> state);

// The trimmed marker text, or none when it is not a marker.
std::optional<std::string> check_marker_text(std::string_view text);

void register_recording_commands(CommandTable& table);

}  // namespace tovrinax::audio
