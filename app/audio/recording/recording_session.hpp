// The running recording as the pages, the tray and the other back-end parts see it: its start
// (devices chosen, the recording manager brought up and handed to the session, the recording
// lock written), its stop (capture ended, the last speech handed over and transcribed, the meeting
// folder finished), pause and resume, the status queries, markers and live corrections. Each
// has a file of its own: recording_start.cpp, recording_stop.cpp, recording_pause.cpp,
// mic_fallback.cpp, source_reconnection.cpp (device events, lost streams rebuilt),
// recording_commands.cpp (the command table) and recording_session.cpp (the session and the
// status queries).
//
// One `RecordingSession` in the app's state holds what a running recording owns beyond its
// manager: the manager itself, the transcription task, the saver its live lines go to, the
// fallback counters, the recording's switches and the recording lock's path. Its one lock guards
// the manager, the task, the stop's mark, the start's mark and the lock's path; it is held only
// to read, take or replace them and never across a wait. Whether a recording runs is whether the
// session holds a manager: the start hands it over once it is up, the stop gives it back at its
// very end. The lock order is the session's lock first, then the recording state's and the
// saver's own locks.
#pragma once

#include "audio/capture/device_monitor.hpp"
#include "audio/pipeline/pipeline.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/recordings_folder.hpp"
#include "core/channel.hpp"
#include "machine_profile/load_guard.hpp"
#include "records/failure_kind.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class CommandTable;
struct TranscriptUpdate;
}  // namespace tovrinax

namespace tovrinax::audio {

struct RecordingManager;
class RecordingSaver;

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
// folder, with why the saved one was passed over, in `language`.
ActiveRecordingsFolder recordings_folder_of(InterfaceLanguage language, const RecordingChoices& choices, bool release_candidate);

// The running transcription task: `ended` becomes ready when it has handled every speech chunk,
// true when each of them was transcribed (none dropped by record-only, a speech engine that did
// not start or a worker that lost some), so that the lines are all that was heard.
struct TranscriptionTask {
  std::shared_future<bool> ended;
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

enum class StopRecordingOutcome { stopped, already_stopping, not_active };
constexpr std::array<std::string_view, 3> variant_names(std::type_identity<StopRecordingOutcome>) {
  return {"stopped", "already_stopping", "not_active"};
}

class RecordingSession : public machine_profile::RecordingLoad {
 public:
  static constexpr std::string_view state_name = "RecordingSession";
  RecordingSession();
  ~RecordingSession() override;
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // IS_RECORDING: from the moment a start hands over its manager until the stop has finished.
  bool is_recording() const;
  // What the load guard reads: whether a recording runs, and TRANSCRIPTION_BACKLOG, the speech
  // chunks queued for live transcription and not yet transcribed. The transcription task keeps the
  // backlog; each recording starts with none, and switching to record-only sets it to 0.
  bool recording_active() const override { return is_recording(); }
  std::uint64_t transcription_backlog() const override { return transcription_backlog_.load(); }
  void set_transcription_backlog(std::uint64_t chunks) { transcription_backlog_ = chunks; }
  // STOP_IN_PROGRESS: a stop runs; a start refuses meanwhile.
  bool stop_in_progress() const;
  // Since when the recording's files cannot be written, and why (a full disk, the folder gone, ...):
  // set by the writers' notice, none again once every one of them writes or the recording ends.
  void set_storage_failing(std::optional<FailureKind> trouble);
  std::optional<std::chrono::system_clock::time_point> storage_failing_since() const;
  std::optional<FailureKind> storage_trouble() const;
  // Where the mixed audio that the folder cannot take waits while that lasts: a spare folder on
  // the disk; none while only memory holds it (or nothing waits).
  void set_audio_waits_in(std::optional<std::filesystem::path> place);
  std::optional<std::filesystem::path> audio_waits_in() const;

  // RECORDING_MANAGER: calls `use` under the session's lock with the manager of the running
  // recording, or null when none runs or its stop has begun.
  template <class Use>
  decltype(auto) with_live_manager(Use&& use) {
    std::lock_guard lock(mutex_);
    return use(stopping_ ? nullptr : manager_.get());
  }

  // The start: the manager of a recording that is up becomes the running recording. False (and
  // the manager is left with the caller) when one runs or stops already.
  bool begin(std::unique_ptr<RecordingManager>& manager);
  // The stop: marks the stop begun and answers the manager, which stays the session's until
  // `end`; or why there is nothing to stop. With `only`, the recording of that state alone is
  // stopped: any other is not_active.
  std::expected<std::shared_ptr<RecordingManager>, StopRecordingOutcome> begin_stop(
      const RecordingState* only = nullptr);
  // The stop has given up the manager: no recording runs any more, while a start still refuses
  // until `finish_stop`.
  void end();
  void finish_stop();
  // Waits (at most `limit`) until no stop runs; false when one still does.
  bool wait_for_running_stop(std::chrono::seconds limit);

  // TRANSCRIPTION_TASK of the running recording, taken once by the stop.
  void set_transcription_task(TranscriptionTask task);
  std::optional<TranscriptionTask> take_transcription_task();
  // The saver that keeps the running recording's live lines and markers, set by the start and
  // cleared (null) by the stop once the last chunks are answered; a line is added under its own
  // lock, so none reaches the saver once it is cleared.
  void set_transcript_saver(const std::shared_ptr<RecordingSaver>& saver);
  void keep_transcript_update(const TranscriptUpdate& update);
  // Tells that saver that the recording is no longer transcribed live (record-only mode).
  void note_live_transcription_skipped();

  // RECORDING_LOCK_PATH: "recording.lock" in the program's data folder, known once the start-up
  // has looked at it; none without a data folder. `lock_file_mutex` is held for every
  // read-change-write of that file.
  void set_lock_path(std::filesystem::path path);
  std::optional<std::filesystem::path> lock_path() const;
  std::mutex lock_file_mutex;

  // A start runs from its checks until the recording is live or has failed; a stop that arrives
  // meanwhile waits for it (at most `limit`) instead of finding nothing to stop.
  class StartMark {
   public:
    explicit StartMark(RecordingSession& session);
    ~StartMark();
    StartMark(const StartMark&) = delete;
    StartMark& operator=(const StartMark&) = delete;

   private:
    RecordingSession& session_;
  };
  bool wait_for_running_start(std::chrono::seconds limit);
  // Neither a start nor a recording runs.
  bool idle() const;
  // RECORDING_LEVEL: the level of the running recording's last mixed block, also while its stop
  // runs; 0 without a recording.
  float level() const;
  // The checkpoints the running recording's audio has, also while its stop runs; 0 without a
  // recording or while its saver is busy (never waits).
  std::uint32_t checkpoint_count() const;

  // The switches of the running recording, set by its start.
  // SPEECH_DETECTED_EMITTED: the transcription worker reports the first speech once per recording.
  std::atomic<bool> speech_detected_emitted{false};
  // IN_PERSON_RECORDING: microphone speech of an in-person meeting has no known speaker.
  std::atomic<bool> in_person{false};
  // ECHO_GUARD_ACTIVE: the echo guard is on for this recording (both sources, not in person).
  std::atomic<bool> echo_guard_active{false};
  // RECORD_ONLY_ALLOWED: the recording saves its audio, so record-only mode may be switched on.
  std::atomic<bool> record_only_allowed{false};
  // RECORD_ONLY_ACTIVE: speech chunks are not sent for transcription; the pipeline reads it too.
  std::atomic<bool> record_only_active{false};
  // The speech engine the running recording's live transcription started with: a file job beside
  // it must not replace that engine's model, whatever the settings say since. None until the
  // transcription has started it, and for a record-only recording.
  enum class LiveEngine { none, helper, whisper };
  std::atomic<LiveEngine> live_engine{LiveEngine::none};
  // MIC_FALLBACK_FAILURES: failed microphone replacements; at three no further one is tried.
  std::atomic<std::uint32_t> mic_fallback_failures{0};
  // MIC_SWAP_IN_PROGRESS: a microphone replacement runs; a second one is not started meanwhile.
  std::atomic<bool> mic_swap_in_progress{false};

  // NEXT_SEQUENCE_ID: the next sequence number of live transcript lines and markers, rising over
  // the program's recordings; a continued part's lines number on from at least its base.
  std::uint64_t take_sequence_id() { return next_sequence_id_.fetch_add(1); }
  void continue_sequence_from(std::uint64_t base);

 private:
  mutable std::mutex mutex_;
  std::condition_variable start_finished_;
  std::condition_variable stop_finished_;
  bool start_running_ = false;
  bool stopping_ = false;
  std::shared_ptr<RecordingManager> manager_;
  std::optional<TranscriptionTask> transcription_task_;
  std::optional<std::filesystem::path> lock_path_;
  std::mutex transcript_saver_mutex_;
  std::weak_ptr<RecordingSaver> transcript_saver_;
  std::atomic<std::uint64_t> next_sequence_id_{0};
  std::atomic<std::int64_t> storage_failing_since_ms_{0};
  std::atomic<int> storage_trouble_{-1};  // a FailureKind while failing
  mutable std::mutex place_mutex_;
  std::optional<std::filesystem::path> audio_waits_in_;
  std::atomic<std::uint64_t> transcription_backlog_{0};
};

// The app's recording session, made on first use.
RecordingSession& recording_session(App& app);
// A live line or marker of the running recording: sent as "transcript-update", then kept by the
// session's saver, so the saver's write of the transcript file never holds a line back from the
// pages.
void publish_transcript_update(App& app, const TranscriptUpdate& update);
// IS_RECORDING of the app's session.
bool is_recording(App& app);

enum class DeviceMode { requested, saved };

// 12-hour title of the local time, e.g. "5-Jan-2025 3:04pm".
std::string format_default_meeting_title(const std::tm& local);

// Why a start failed: the cause's text, and whether the recording manager could not start (no
// stream could be opened), which the start answers as "Failed to start recording: {cause}" in the
// interface language.
struct RecordingStartError {
  RecordingStartError(std::string cause, bool manager = false) : text(std::move(cause)), manager_failed(manager) {}
  std::string text;
  bool manager_failed = false;
  // The text the start answers with, in `language`.
  std::string answer(InterfaceLanguage language) const;
};

// What a start is asked for. Requested mode: an absent name means the system default of that
// kind; saved mode: the names come from the saved preferences. `record_only` makes this one
// recording record-only whatever the preference says (a user with no speech model who records
// anyway).
struct RecordingRequest {
  std::optional<std::string> microphone;
  std::optional<std::string> system_audio;
  std::optional<std::string> meeting_name;
  DeviceMode mode = DeviceMode::requested;
  bool record_only = false;
};

std::expected<void, RecordingStartError> start_recording_session(App& app, RecordingRequest request);
// Saved mode when neither name is given, else requested mode (the request's own mode is not
// read); shows the started notification.
std::expected<void, std::string> start_recording_with_meeting(App& app, RecordingRequest request);

// Ends the running recording and finishes its meeting folder; "recording-stopped" tells the pages.
// A stop that arrives while a start runs waits for the start and then stops what it started.
std::expected<StopRecordingOutcome, std::string> stop_recording_session(App& app);
// The same stop for the recording whose capture gave up after `error` (`state` is that
// recording's), told to the pages as ended by it; not_active once that recording has ended,
// whichever runs now.
std::expected<StopRecordingOutcome, std::string> stop_given_up_recording(App& app, const std::shared_ptr<RecordingState>& state,
                                                                         AudioErrorKind error);

// Before the program ends: a running (or starting) recording is stopped as a user's stop stops
// it, and a stop that already runs is waited for, each at most `limit`. False when the stop did
// not finish in time.
bool stop_recording_before_exit(App& app, std::chrono::seconds limit);

std::expected<void, std::string> pause_recording_task(App& app);
std::expected<void, std::string> resume_recording_task(App& app);
bool is_recording_paused_flag(App& app);

// Seconds recorded so far, pauses excluded; 0 without a recording.
double current_recording_seconds(App& app);
std::optional<std::string> current_meeting_folder(App& app);

// What the pages show of the recording's clock; the durations are seconds, none without a recording.
struct RecordingClock {
  std::optional<double> active_duration;
  std::optional<double> current_pause_duration;
  bool is_active = false;
  bool is_paused = false;
  bool is_recording = false;
  std::optional<double> recording_duration;
  double total_pause_duration = 0.0;
};

constexpr auto record_layout(std::type_identity<RecordingClock>) {
  using C = RecordingClock;
  return record<C>("RecordingClock", field<&C::active_duration>("active_duration"),
                   field<&C::current_pause_duration>("current_pause_duration"), field<&C::is_active>("is_active"),
                   field<&C::is_paused>("is_paused"), field<&C::is_recording>("is_recording"),
                   field<&C::recording_duration>("recording_duration"),
                   field<&C::total_pause_duration>("total_pause_duration"));
}

RecordingClock get_recording_state(App& app);

// True while `state` belongs to the running recording (the very object, not an equal one) and no
// stop has begun.
bool is_session_live(App& app, const std::shared_ptr<RecordingState>& state);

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
