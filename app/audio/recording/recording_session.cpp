#include "audio/recording/recording_session.hpp"

#include "audio/recording/held_audio.hpp"

#include "audio/pipeline/common.hpp"
#include "audio/capture/discovery.hpp"
#include "audio/capture/mic_check.hpp"
#include "audio/recording/record_only.hpp"
#include "audio/recording/recording_devices.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recordings_folder.hpp"
#include "audio/capture/simple_level_monitor.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/log.hpp"
#include "notifications/manager.hpp"
#include "core/onnx_runtime.hpp"
#include "core/runtime.hpp"
#include "core/session_mode.hpp"
#include "platform/audio_host.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "shell/tray.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/transcript_update.hpp"
#include "text/messages.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view recording_session_log = "app_lib::audio::recording_commands";
constexpr std::string_view core_target = "app_lib";
constexpr std::string_view runtime_failure = "TRANSCRIPTION_RUNTIME_INITIALIZATION_FAILED";
constexpr std::string_view already_recording = "Recording already in progress";
constexpr std::string_view no_active_recording = "No recording is currently active";
constexpr std::string_view no_running_recording = "No recording is running";
// A stop whose audio could not be written says so with this start and keeps trying.
constexpr std::string_view audio_finalize_failure = "Failed to finalize audio: ";
constexpr std::chrono::seconds save_retry_interval{5};

std::shared_ptr<RecordingSession> shared_session(App& app) {
  // The load guard finds the one session as the recording it watches.
  auto session = app.state().get_or_make<RecordingSession>();
  (void)app.state().manage(std::static_pointer_cast<machine_profile::RecordingLoad>(session));
  return session;
}

RecordingServices services_of(App& app) {
  RecordingServices services;
  if (auto registered = app.state().try_get<RecordingServices>()) services = *registered;
  return services;
}

// Takes every speech chunk and drops it: live speech is not transcribed without a worker.
TranscriptionTask drain_speech_chunks(App& app, Receiver<SpeechChunk> chunks) {
  auto done = std::make_shared<std::promise<void>>();
  TranscriptionTask task{done->get_future().share()};
  auto session = shared_session(app);
  std::thread([chunks = std::move(chunks), done, session]() mutable {
    bool warned = false;
    while (auto chunk = chunks.recv()) {
      if (!session->record_only_active && !warned) {
        LOG_WARN(recording_session_log, "No transcription worker is available; live speech is not transcribed");
        warned = true;
      }
    }
    done->set_value();
  }).detach();
  return task;
}

std::expected<RecordingChoices, std::string> load_choices(App& app) {
  auto services = services_of(app);
  auto stored = TRY(services.load_recording_preferences ? services.load_recording_preferences(app)
                                                        : load_recording_preferences(app));
  return recording_choices_of(stored);
}

bool read_record_only_preference(App& app) {
  auto choices = load_choices(app);
  return choices && choices->record_only;
}

enum class StartFailureReport { speech_startup, start };

std::string report_speech_startup_failure(App& app, StartFailureReport kind, const std::string& cause) {
  refresh_tray_menu(app);
  if (kind == StartFailureReport::start) return cause;
  auto error = "Failed to initialize speech recognition: " + cause;
  LOG_ERROR(recording_session_log, "{}", error);
  Json payload{{"error", error},
               {"userMessage", lookup_message_current_language("asr.startupNotice")},
               {"actionable", true},
               {"phase", "startup"}};
  app.events().emit("transcription-error", payload);
  return std::string(runtime_failure);
}

std::string local_default_title() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return format_default_meeting_title(local);
}

// A meeting folder that a failed start created holds no audio and no transcript yet (its side
// recording's raw file is empty); left behind, it would later pass for an interrupted recording.
void remove_unused_meeting_folder(const fs::path& folder) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    auto name = it->path().filename().string();
    bool bookkeeping = name == "metadata.json" || name == "part.json" || name == "transcripts.json";
    if (!bookkeeping && it->file_size(error) > 0) {
      LOG_WARN(recording_session_log, "Meeting folder of a failed start keeps {}; folder left in place", it->path().string());
      return;
    }
  }
  fs::remove_all(folder, error);
  if (error)
    LOG_WARN(recording_session_log, "Could not remove the meeting folder of a failed start: {}", error.message());
  else
    LOG_INFO(recording_session_log, "Removed the meeting folder of a failed start: {}", folder.string());
}

void emit_shutdown_stage(App& app, std::string_view stage, std::string_view message, int progress) {
  app.events().emit("recording-shutdown-progress",
                    Json{{"stage", stage}, {"message", message}, {"progress", progress}});
}

// Repeats the progress every 500 ms while the stop waits for the transcription.
class StopProgressTicker {
 public:
  explicit StopProgressTicker(App& app)
      : thread_([app = app.shared_from_this(), this](std::stop_token stop) {
          auto started = std::chrono::steady_clock::now();
          std::mutex mutex;
          std::unique_lock lock(mutex);
          for (auto next = started + 500ms;; next += 500ms) {
            wake_.wait_until(lock, stop, next, [] { return false; });
            if (stop.stop_requested()) return;
            auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
            app->events().emit(
          "recording-shutdown-progress",
          Json{{"stage", "processing_transcripts"},
               {"message", fmt::format("Processing transcripts... ({}s elapsed)", elapsed.count())},
               {"progress", 40},
               {"detailed", true},
               {"elapsed_seconds", elapsed.count()}});
          }
        }) {}

 private:
  std::condition_variable_any wake_;
  std::jthread thread_;
};

void unload_speech_model(bool transcription_running) {
  LOG_INFO(recording_session_log, "🎤 Unloading Whisper model...");
  auto engine = whisper::current_whisper_engine();
  if (!engine) {
    LOG_WARN(recording_session_log, "⚠️ No Whisper engine found to unload model");
    return;
  }
  auto name = whisper::current_whisper_model_name(*engine).value_or("unknown");
  LOG_INFO(recording_session_log, "Current Whisper model before unload: '{}'", name);
  // After the wait ran out the transcription may still be using the model: it is not freed under it.
  if (transcription_running) {
    LOG_WARN(recording_session_log, "⚠️ Transcription task still running; Whisper model '{}' stays loaded", name);
    return;
  }
  if (whisper::unload_whisper_model(*engine))
    LOG_INFO(recording_session_log, "✅ Whisper model '{}' unloaded successfully", name);
  else
    LOG_WARN(recording_session_log, "⚠️ Failed to unload Whisper model '{}'", name);
}

std::string utc_time_of_day() {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                     .count();
  if (seconds < 0) seconds = 0;
  return fmt::format("{:02}:{:02}:{:02}", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60);
}

}  // namespace

RecordingSession::RecordingSession() = default;
RecordingSession::~RecordingSession() = default;

bool RecordingSession::is_recording() const {
  std::lock_guard lock(mutex_);
  return manager_ != nullptr;
}

void RecordingSession::set_storage_failing(bool failing) {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  storage_failing_since_ms_ = failing ? now.count() : 0;
}

std::optional<std::chrono::system_clock::time_point> RecordingSession::storage_failing_since() const {
  auto since = storage_failing_since_ms_.load();
  if (since == 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(since));
}

bool RecordingSession::stop_in_progress() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool RecordingSession::begin(std::unique_ptr<RecordingManager>& manager) {
  std::lock_guard lock(mutex_);
  if (manager_ || stopping_) return false;
  manager_ = std::move(manager);
  transcription_backlog_ = 0;
  return true;
}

std::expected<std::shared_ptr<RecordingManager>, StopRecordingOutcome> RecordingSession::begin_stop() {
  std::lock_guard lock(mutex_);
  if (stopping_) return std::unexpected(StopRecordingOutcome::already_stopping);
  if (!manager_) return std::unexpected(StopRecordingOutcome::not_active);
  stopping_ = true;
  return manager_;
}

void RecordingSession::end() {
  std::shared_ptr<RecordingManager> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(manager_, nullptr);
}

void RecordingSession::finish_stop() {
  std::shared_ptr<RecordingManager> released;
  std::lock_guard lock(mutex_);
  released = std::exchange(manager_, nullptr);
  stopping_ = false;
}

void RecordingSession::set_transcription_task(TranscriptionTask task) {
  std::lock_guard lock(mutex_);
  transcription_task_ = std::move(task);
}

std::optional<TranscriptionTask> RecordingSession::take_transcription_task() {
  std::lock_guard lock(mutex_);
  return std::exchange(transcription_task_, std::nullopt);
}

void RecordingSession::set_transcript_listener(std::uint64_t listener) {
  std::lock_guard lock(mutex_);
  transcript_listener_ = listener;
}

std::optional<std::uint64_t> RecordingSession::take_transcript_listener() {
  std::lock_guard lock(mutex_);
  return std::exchange(transcript_listener_, std::nullopt);
}

RecordingSession::StartMark::StartMark(RecordingSession& session) : session_(session) {
  std::lock_guard lock(session_.mutex_);
  session_.start_running_ = true;
}

RecordingSession::StartMark::~StartMark() {
  {
    std::lock_guard lock(session_.mutex_);
    session_.start_running_ = false;
  }
  session_.start_finished_.notify_all();
}

bool RecordingSession::wait_for_running_start(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return start_finished_.wait_for(lock, limit, [this] { return !start_running_; });
}

bool RecordingSession::idle() const {
  std::lock_guard lock(mutex_);
  return !start_running_ && !manager_;
}

void RecordingSession::continue_sequence_from(std::uint64_t base) {
  auto next = next_sequence_id_.load();
  while (next < base && !next_sequence_id_.compare_exchange_weak(next, base)) {
  }
}

float RecordingSession::level() const {
  std::lock_guard lock(mutex_);
  return manager_ ? manager_->saver->level() : 0.0f;
}

RecordingSession& recording_session(App& app) { return *shared_session(app); }

bool is_recording(App& app) { return recording_session(app).is_recording(); }

RecordingChoices recording_choices_of(const RecordingPreferences& preferences) {
  RecordingChoices choices;
  choices.save_folder = preferences.save_folder;
  choices.auto_save = preferences.auto_save;
  choices.preferred_mic_device = preferences.preferred_mic_device;
  choices.preferred_system_device = preferences.preferred_system_device;
  choices.meeting_mode_default = preferences.meeting_mode_default;
  choices.echo_guard = preferences.echo_guard;
  choices.save_source_tracks = preferences.save_source_tracks;
  choices.record_only = preferences.record_only;
  choices.mic_selection_version = preferences.device_selection_version[0];
  choices.system_selection_version = preferences.device_selection_version[1];
  choices.legacy_mic_device = preferences.legacy_mic_device;
  choices.legacy_system_device = preferences.legacy_system_device;
  choices.mic_choice_unresolved = preferences.mic_choice_unresolved;
  choices.system_choice_unresolved = preferences.system_choice_unresolved;
  return choices;
}

ActiveRecordingsFolder recordings_folder_of(const RecordingChoices& choices) {
  auto folder = trim_whitespace(choices.save_folder);
  return active_recordings_folder(folder.empty() ? std::nullopt : std::optional(fs::path(std::string(folder))));
}

std::string format_default_meeting_title(const std::tm& local) {
  static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  return fmt::format("{}-{}-{} {}:{:02}{}", local.tm_mday, months[local.tm_mon % 12], local.tm_year + 1900, hour,
                     local.tm_min, local.tm_hour >= 12 ? "pm" : "am");
}

namespace {
// The pages hear when the recording's files can no longer be written (a full disk), and when
// every writer that failed writes again.
StorageNotice storage_notice_for(App& app) {
  struct Failing {
    std::mutex mutex;
    int writers = 0;
  };
  return [handle = app.weak_from_this(), failing = std::make_shared<Failing>()](std::optional<std::string> failure) {
    int now;
    {
      std::lock_guard lock(failing->mutex);
      now = failing->writers += failure ? 1 : -1;
    }
    auto app = handle.lock();
    if (!app) return;
    if (failure && now == 1) {
      recording_session(*app).set_storage_failing(true);
      app->events().emit("recording-storage-failing", Json{{"error", *failure}});
    } else if (!failure && now == 0) {
      recording_session(*app).set_storage_failing(false);
      app->events().emit("recording-storage-ok", nullptr);
    }
  };
}

}  // namespace

std::string RecordingStartError::answer() const {
  return manager_failed ? std::string(start_failed_prefix) + text : text;
}

std::expected<void, RecordingStartError> start_recording_session(App& app, RecordingRequest request) {
  auto& [microphone, system_audio, meeting_name, mode, record_only_asked] = request;
  const bool saved_mode = mode == DeviceMode::saved;
  if (saved_mode)
    LOG_INFO(recording_session_log, "Starting recording with default devices; meeting_name_configured={}", meeting_name.has_value());
  else
    LOG_INFO(recording_session_log,
             "Starting recording with specific devices; microphone_configured={}, system_audio_configured={}, "
             "meeting_name_configured={}",
             microphone.has_value(), system_audio.has_value(), meeting_name.has_value());

  auto& session = recording_session(app);
  auto speech_engine = acquire_speech_engine_slot(app);
  RecordingSession::StartMark starting(session);
  bool recording = session.is_recording();
  LOG_INFO(recording_session_log, "🔍 IS_RECORDING state check: {}", recording);
  if (recording || session.stop_in_progress()) return std::unexpected(std::string(already_recording));
  if (auto failure = onnx_runtime_error())
    return std::unexpected(report_speech_startup_failure(app, StartFailureReport::speech_startup, *failure));

  bool record_only = record_only_asked || read_record_only_preference(app);
  LOG_INFO(recording_session_log, "🔍 Validating transcription model availability before starting recording...");
  auto services = services_of(app);
  if (record_only) {
    LOG_INFO(recording_session_log, "Record only: the speech model is not checked");
  } else {
    auto ready = services.init_local_transcription_engine
                     ? services.init_local_transcription_engine(app)
                     : std::expected<void, std::string>(std::unexpected(std::string("Speech engine not initialized")));
    if (!ready) {
      LOG_ERROR(recording_session_log, "Model validation failed: {}", ready.error());
      app.events().emit("transcription-error", Json{{"error", ready.error()},
                                                    {"userMessage", lookup_message_current_language("asr.cannotStart", {{"error", ready.error()}})},
                                                    {"actionable", !saved_mode},
                                                    {"phase", "startup"}});
      return std::unexpected(ready.error());
    }
  }
  LOG_INFO(recording_session_log, "✅ Transcription model validation passed");
  app.events().emit("recording-starting", Json{{"message", "Recording initialization started"}});

  auto choices = load_choices(app);
  if (!choices) return std::unexpected("Failed to load recording preferences: " + choices.error());
  auto host = app.state().try_get<platform::AudioHost>();
  ChosenDevices names;
  if (saved_mode) {
    auto quoted = [](const std::optional<std::string>& name) {
      return name ? fmt::format("Some(\"{}\")", *name) : std::string("None");
    };
    LOG_INFO(recording_session_log, "📋 Loaded recording preferences: auto_save={}, preferred_mic={}, preferred_system={}",
             choices->auto_save, quoted(choices->preferred_mic_device), quoted(choices->preferred_system_device));
    names = check_saved_device_choices(*choices, {choices->preferred_mic_device, choices->preferred_system_device});
  } else {
    names = check_saved_device_choices(
        *choices, reconcile_requested_devices(host.get(), *choices, {std::move(microphone), std::move(system_audio)}));
  }

  bool in_person = false;
  if (auto chosen = take_recording_session_mode())
    in_person = *chosen == MeetingMode::in_person;
  else if (choices->meeting_mode_default)
    in_person = trim_whitespace(*choices->meeting_mode_default) == "in_person";
  bool save_audio = choices->auto_save || record_only;

  auto mic_device = resolve_recording_microphone(app, host.get(), names.microphone);
  auto system_device = resolve_recording_system_audio(host.get(), names.system_audio);

  LOG_INFO(recording_session_log, "{}", saved_mode ? "🚀 Starting async recording initialization"
                                    : "🚀 Starting async recording initialization with custom devices");
  auto manager = new_recording_manager(host, host ? &app.runtime() : nullptr);
  manager->saver->meeting_name = meeting_name ? *meeting_name : local_default_title();
  auto folder = recordings_folder_of(*choices);
  if (folder.passed_over) {
    Json unusable{{"savedFolder", utf8_lossy(trim_whitespace(choices->save_folder))},
                  {"reason", *folder.passed_over},
                  {"folder", utf8_lossy(folder.folder.native())}};
    app.events().emit("recordings-folder-fallback", unusable);
  }
  manager->saver->recordings_folder = folder.folder;
  manager->saver->parts = recording_parts_handle(app);
  manager->saver->storage_notice = storage_notice_for(app);
  set_audio_error_callback(*manager->recording_state, emit_recording_error(app.shared_from_this()));
  manager->in_person = in_person;
  manager->echo_guard = choices->echo_guard;
  manager->save_source_tracks = choices->save_source_tracks;
  manager->record_only = &session.record_only_active;
  auto speech = start_recording_manager(*manager, mic_device, system_device, save_audio);
  if (!speech) {
    std::optional<fs::path> created;
    if (manager->saver->current_part().origin == "record") created = manager->saver->meeting_folder();
    manager.reset();
    if (created) remove_unused_meeting_folder(*created);
    bool speech_kind = speech.error().kind == StartFailureKind::SpeechStartup;
    return std::unexpected(RecordingStartError{
        report_speech_startup_failure(app, speech_kind ? StartFailureReport::speech_startup : StartFailureReport::start,
                                      speech.error().error),
        !speech_kind});
  }

  auto device_events = std::exchange(manager->device_events, std::nullopt);
  auto recording_state = manager->recording_state;
  auto saver = manager->saver;
  session.continue_sequence_from(saver->current_part().sequence_base);
  session.in_person = manager->in_person;
  session.echo_guard_active = manager->echo_guard_active;
  session.mic_fallback_failures = 0;
  session.speech_detected_emitted = false;
  LOG_INFO(recording_session_log, "🔍 Setting IS_RECORDING to true and resetting SPEECH_DETECTED_EMITTED");
  if (!session.begin(manager)) {
    // Only a second start that got past the checks at the same moment lands here.
    stop_streams_with_flush(*manager);
    return std::unexpected(std::string(already_recording));
  }
  if (device_events)
    app.runtime().spawn_blocking([app = app.shared_from_this(), events = std::move(*device_events), recording_state]() mutable {
      device_events_task(*app, std::move(events), recording_state);
    });
  set_record_only_state(app, record_only, save_audio);
  { auto released = std::move(speech_engine); }

  auto start_task = services.start_transcription_task ? services.start_transcription_task : drain_speech_chunks;
  session.set_transcription_task(start_task(app, std::move(*speech)));
  set_running_recording_saver(saver);
  session.set_transcript_listener(app.events().listen("transcript-update", [](const Json& payload) {
    persist_transcript_update(write_json(payload));
  }));
  LOG_INFO(recording_session_log, "✅ Transcript-update event listener registered for history persistence");
  start_mic_silence_watch(app, [handle = app.weak_from_this()] {
    auto app = handle.lock();
    return app && is_recording(*app);
  });

  Json started;
  if (saved_mode) {
    started = Json{{"message", "Recording started successfully with parallel processing"},
                   {"devices", Json::array({"Default Microphone", "Default System Audio"})},
                   {"workers", 3}};
  } else {
    started = Json{{"message", "Recording started with custom devices and parallel processing"},
                   {"devices", Json::array({names.microphone.value_or("Default Microphone"),
                                            names.system_audio.value_or("Default System Audio")})},
                   {"workers", 3}};
  }
  // The recording is live from here on: its lock and the tray come first, so what hears the
  // announcement finds them, and an announcement that cannot be sent fails no start.
  refresh_tray_menu(app);
  create_recording_lock(app);
  app.events().emit("recording-started", started);
  LOG_INFO(recording_session_log, "{}", saved_mode ? "✅ Recording started successfully with async-first approach"
                                    : "✅ Recording started with custom devices using async-first approach");
  return {};
}

std::expected<void, std::string> start_recording_with_meeting(App& app, RecordingRequest request) {
  LOG_INFO(core_target,
           "Recording start requested; microphone_configured={}, system_audio_configured={}, "
           "meeting_name_configured={}",
           request.microphone.has_value(), request.system_audio.has_value(), request.meeting_name.has_value());
  request.mode = request.microphone || request.system_audio ? DeviceMode::requested : DeviceMode::saved;
  auto meeting_name = request.meeting_name;
  auto started = start_recording_session(app, std::move(request));
  if (!started) {
    auto answer = started.error().answer();
    LOG_ERROR(core_target, "Recording start through the command failed: {}", answer);
    return std::unexpected(std::move(answer));
  }
  LOG_INFO(core_target, "Recording start through the command succeeded");
  if (auto shown = notifications::notify_recording_started(app, std::move(meeting_name)); !shown)
    LOG_ERROR(core_target, "Failed to show recording started notification: {}", shown.error());
  return {};
}

std::expected<StopRecordingOutcome, std::string> stop_recording_session(App& app) {
  auto& session = recording_session(app);
  if (!session.wait_for_running_start(60s))
    LOG_WARN(recording_session_log, "A recording start still runs after 60 s; stopping without it");
  auto stopping = session.begin_stop();
  if (!stopping) return stopping.error();
  std::shared_ptr<RecordingManager> owned = std::move(*stopping);
  // However the stop ends, no recording runs after it, and a start may come again.
  struct StopEnd {
    RecordingSession& session;
    ~StopEnd() { session.finish_stop(); }
  } stop_end{session};

  emit_shutdown_stage(app, "stopping_audio", "Stopping audio capture...", 20);
  LOG_INFO(recording_session_log, "🚀 Using FORCE FLUSH to eliminate pipeline accumulation delays");
  stop_streams_with_flush(*owned);
  reset_recording_state(*owned->recording_state);
  LOG_INFO(recording_session_log, "✅ Audio streams stopped successfully - no more chunks will be created");

  emit_shutdown_stage(app, "processing_transcripts", "Processing remaining transcript chunks...", 40);
  auto task = session.take_transcription_task();
  bool transcription_running = false;
  if (!task) {
    LOG_INFO(recording_session_log, "ℹ️ No transcription task found to wait for");
  } else {
    const auto wait_limit = services_of(app).transcription_wait;
    LOG_INFO(recording_session_log, "⏳ Waiting for ALL transcription chunks to be processed");
    StopProgressTicker ticker(app);
    if (task->ended.wait_for(wait_limit) == std::future_status::ready) {
      try {
        task->ended.get();
        LOG_INFO(recording_session_log, "✅ ALL transcription chunks processed successfully - no data lost");
      } catch (const std::exception& error) {
        LOG_WARN(recording_session_log, "⚠️ Transcription task completed with error: {}", error.what());
      }
    } else {
      LOG_WARN(recording_session_log, "⏱️ Transcription timeout ({} s) reached, continuing shutdown to prevent indefinite hang",
               wait_limit.count());
      transcription_running = true;
    }
  }

  // The listener goes only now: the lines of the last chunks, answered while the stop waited,
  // still belong in the meeting folder's transcripts.json.
  if (auto listener = session.take_transcript_listener()) {
    app.events().unlisten(*listener);
    set_running_recording_saver(nullptr);
    LOG_INFO(recording_session_log, "✅ Transcript-update listener removed");
  }

  emit_shutdown_stage(app, "unloading_model", "Unloading speech recognition model...", 70);
  LOG_INFO(recording_session_log, "🧠 All transcript chunks processed. Now safely unloading transcription model...");
  unload_speech_model(transcription_running);

  emit_shutdown_stage(app, "finalizing", "Finalizing recording and cleaning up resources...", 90);
  LOG_INFO(recording_session_log, "🧹 Performing final cleanup and saving recording data");
  auto folder = owned->saver->meeting_folder();
  auto name = owned->saver->meeting_name;
  auto part = owned->saver->current_part();
  std::optional<std::string> save_error;
  {
    // The save runs on a thread of its own: when it outlasts its limit the stop goes on, and the
    // save (an FFmpeg join among it) finishes the meeting folder alone instead of being cut off.
    auto shared = std::move(owned);
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto finished = done->get_future();
    std::thread([shared, app = app.shared_from_this(), done] {
      auto attempt = [&]() -> std::optional<std::string> {
        try {
          return save_recording(*shared, app->events());
        } catch (const std::exception& error) {
          LOG_ERROR(recording_session_log, "Failed to save recording: {}", error.what());
          return std::string(error.what());
        }
      };
      auto failure = attempt();
      bool audio_kept = failure && failure->starts_with(audio_finalize_failure);
      // The audio that could not be written (a full disk) is still held here: the save is tried
      // again until it succeeds, so it reaches the meeting folder once space returns; should the
      // program end first, the exit keeps it for the next start (held before the stop goes on).
      auto held = shared->saver->incremental_saver();
      if (audio_kept) hold_recording_audio(*app, held);
      done->set_value(failure);
      if (!audio_kept) return;
      LOG_WARN(recording_session_log, "The recording's audio is kept in memory; saving it again every {} s", save_retry_interval.count());
      for (;;) {
        std::this_thread::sleep_for(save_retry_interval);
        failure = attempt();
        if (!failure) {
          LOG_INFO(recording_session_log, "The recording's audio was saved on a later attempt");
          release_recording_audio(*app, held);
          return;
        }
        if (!failure->starts_with(audio_finalize_failure)) {
          release_recording_audio(*app, held);
          return;
        }
      }
    }).detach();
    if (finished.wait_for(300s) != std::future_status::ready)
      LOG_WARN(recording_session_log, "⏱️ File I/O timeout (5 minutes) reached during save, continuing shutdown");
    else if ((save_error = finished.get()))
      LOG_ERROR(recording_session_log, "Recording data could not be saved: {}", *save_error);
    else
      LOG_INFO(recording_session_log, "Recording data saved successfully during cleanup");
  }

  LOG_INFO(recording_session_log, "🔍 Setting IS_RECORDING to false");
  session.end();
  bool both = folder && name;
  LOG_INFO(recording_session_log, "Preparing recording metadata for frontend save; folder_available={}, meeting_name_available={}",
           folder.has_value(), name.has_value());
  LOG_INFO(recording_session_log, "The meeting is saved to the database by the frontend");
  emit_shutdown_stage(app, "complete", "Recording stopped successfully", 100);

  auto active = recording_parts(app).get_resume_session();
  Json stopped{{"message", "Recording stopped - frontend will save after all transcripts received"},
               {"folder_path", both ? Json(utf8_lossy(folder->string())) : Json(nullptr)},
               {"meeting_name", both ? Json(*name) : Json(nullptr)},
               {"part_index", part.part_index},
               {"offset_seconds", std::isfinite(part.offset_seconds) ? Json(part.offset_seconds) : Json(nullptr)},
               {"resume_meeting_id", part.meeting_id ? Json(*part.meeting_id) : Json(nullptr)},
               {"part_origin", part.origin},
               {"part_started_at", active && !active->started_at.empty() ? Json(active->started_at) : Json(nullptr)},
               // A stop whose files could not be written says so instead of passing for a save.
               {"save_error", save_error ? Json(utf8_lossy(*save_error)) : Json(nullptr)}};
  // The session is over before it is announced: what hears "recording-stopped" (a page that
  // resumes the meeting at once) finds no resume session of this one and a lock marked stopped.
  recording_parts(app).clear_resume_session();
  if (!mark_recording_lock_stopped()) {
    // On a full disk the lock keeps saying the recording runs, and the next start would offer an
    // orderly stopped meeting as an interrupted one: it is marked once there is room again.
    std::thread([folder] {
      for (int attempt = 0; attempt < 720; ++attempt) {
        std::this_thread::sleep_for(save_retry_interval);
        if (mark_recording_lock_stopped(folder)) return;
      }
    }).detach();
  }
  refresh_tray_menu(app);
  app.events().emit("recording-stopped", stopped);
  if (transcription_running)
    LOG_WARN(recording_session_log, "Recording stopped; the transcription of its last speech chunks did not finish in time");
  else
    LOG_INFO(recording_session_log, "🎉 Recording stopped successfully with ZERO transcript chunks lost");
  return StopRecordingOutcome::stopped;
}

bool stop_recording_before_exit(App& app, std::chrono::seconds limit) {
  if (recording_session(app).idle()) return true;
  LOG_INFO(recording_session_log, "The program is asked to end while recording: stopping the recording first (at most {} s)",
           limit.count());
  auto done = std::make_shared<std::promise<void>>();
  auto stopped = done->get_future();
  std::thread([app = app.shared_from_this(), done] {
    try {
      auto outcome = stop_recording_session(*app);
      if (!outcome)
        LOG_ERROR(recording_session_log, "The recording could not be stopped before the program ends: {}", outcome.error());
      else
        LOG_INFO(recording_session_log, "Recording stopped before the program ends: {}", variant_name(*outcome));
    } catch (const std::exception& error) {
      LOG_ERROR(recording_session_log, "The recording could not be stopped before the program ends: {}", error.what());
    }
    done->set_value();
  }).detach();
  if (stopped.wait_for(limit) == std::future_status::ready) return true;
  LOG_ERROR(recording_session_log, "The recording's stop did not finish within {} s; the program ends anyway", limit.count());
  return false;
}

bool is_session_live(App& app, const std::shared_ptr<RecordingState>& state) {
  return recording_session(app).with_live_manager(
      [&](RecordingManager* manager) { return manager && manager->recording_state == state; });
}

namespace {
constexpr std::string_view events_target = "app_lib::audio::recording_commands";
constexpr std::uint32_t fallback_failure_limit = 3;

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

void emit_device(App& app, EventName event, const std::string& device, std::optional<std::string> error = {}) {
  Json payload = Json::object();
  if (error) payload["error"] = *error;
  payload["device_name"] = device;
  payload["device_label"] = device;
  app.events().emit(event, payload);
}

void count_fallback_failure(App& app, const std::string& lost) {
  if (recording_session(app).mic_fallback_failures.fetch_add(1) == fallback_failure_limit - 1) emit_device(app, "mic-recovery-exhausted", lost);
}

// Puts the new microphone stream into the manager (the old one is gone already), points the
// device monitor at it and the recording's own system-audio device, and records the device.
void install_mic_stream(RecordingManager& manager, AudioStream stream, std::shared_ptr<const AudioDevice> device,
                        std::optional<std::string> system_audio_name) {
  manager.streams.microphone = std::move(stream);
  if (manager.device_monitor) update_tracked_devices(*manager.device_monitor, device->name, std::move(system_audio_name));
  set_source_device(*manager.recording_state, DeviceType::Microphone, std::move(device));
}

// Replaces the running recording's stream of one source with a new one on `device`: the old one
// is stopped first, outside the manager's lock, and the new one kept only while the same
// recording still runs. `what` names the change in errors ("mic hot-swap", "reconnect").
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
  return session.with_live_manager([&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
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
}

std::expected<void, std::string> swap_mic_stream(RecordingSession& session, const std::string& name,
                                                 const std::shared_ptr<RecordingState>& state) {
  auto device = std::make_shared<const AudioDevice>(AudioDevice{name, std::nullopt, AudioDeviceType::Input, false});
  auto swapped = replace_source_stream(session, DeviceType::Microphone, std::move(device), state, "mic hot-swap");
  if (swapped) LOG_INFO(events_target, "[HOT_SWAP] Mic hot-swap to '{}' completed", name);
  return swapped;
}

std::expected<void, std::string> hot_swap_mic_with_retry(App& app, const std::string& name,
                                                         const std::shared_ptr<RecordingState>& state) {
  LOG_INFO(events_target, "[HOT_SWAP] Starting mic hot-swap to '{}'", name);
  auto& session = recording_session(app);
  auto first = swap_mic_stream(session, name, state);
  if (first) {
    LOG_INFO(events_target, "[HOT_SWAP] Mic switched to '{}'", name);
    emit_device(app, "mic-device-switched", name);
    return {};
  }
  if (!is_session_live(app, state)) return first;
  LOG_WARN(events_target, "[HOT_SWAP] First attempt failed: {} — retrying in 500ms", first.error());
  std::this_thread::sleep_for(500ms);
  auto second = swap_mic_stream(session, name, state);
  if (second) {
    LOG_INFO(events_target, "[HOT_SWAP] Mic switched to '{}' on retry", name);
    emit_device(app, "mic-device-switched", name);
    return {};
  }
  LOG_ERROR(events_target, "[HOT_SWAP] Mic swap failed after retry: {}", second.error());
  if (is_session_live(app, state)) emit_device(app, "mic-swap-failed", name, second.error());
  return second;
}
}  // namespace

void run_mic_fallback(App& app, const std::string& lost, std::shared_ptr<RecordingState> state) {
  if (!is_session_live(app, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Not recording — skipping fallback for '{}'", lost);
    return;
  }
  auto& session = recording_session(app);
  if (session.mic_fallback_failures >= fallback_failure_limit) {
    LOG_WARN(events_target, "[MIC_FALLBACK] {} failed attempts reached — giving up on '{}' (terminal event already announced)",
             fallback_failure_limit, lost);
    return;
  }
  bool expected = false;
  if (!session.mic_swap_in_progress.compare_exchange_strong(expected, true)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Swap already in progress — skipping fallback for '{}'", lost);
    return;
  }
  struct SwapFlag {
    RecordingSession& session;
    ~SwapFlag() { session.mic_swap_in_progress = false; }
  } swap_flag{session};

  LOG_INFO(events_target, "[MIC_FALLBACK] Starting fallback from disconnected device '{}'", lost);
  std::this_thread::sleep_for(150ms);
  if (!is_session_live(app, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Session no longer live after wait — aborting fallback for '{}'", lost);
    return;
  }
  auto host = app.state().try_get<platform::AudioHost>();
  auto query = [&] {
    return host ? default_input_device(*host) : std::unexpected(std::string("No default input device found"));
  };
  auto found = query();
  if (!found) {
    LOG_ERROR(events_target, "[MIC_FALLBACK] Failed to query default input device: {}", found.error());
    emit_device(app, "mic-swap-failed", lost, "Failed to query default input: " + found.error());
    count_fallback_failure(app, lost);
    return;
  }
  if (found->name == lost) {
    LOG_WARN(events_target, "[MIC_FALLBACK] Default input still reports disconnected device '{}' — retrying after 300ms",
             lost);
    std::this_thread::sleep_for(300ms);
    if (!is_session_live(app, state)) {
      LOG_INFO(events_target, "[MIC_FALLBACK] Session no longer live after retry wait — aborting fallback for '{}'",
               lost);
      return;
    }
    found = query();
    if (!found) {
      LOG_ERROR(events_target, "[MIC_FALLBACK] Failed to re-query default input device: {}", found.error());
      emit_device(app, "mic-swap-failed", lost, "Failed to re-query default input: " + found.error());
      count_fallback_failure(app, lost);
      return;
    }
    if (found->name == lost) {
      LOG_ERROR(events_target, "[MIC_FALLBACK] Default input still '{}' after retry — aborting fallback", lost);
      emit_device(app, "mic-swap-failed", lost, "System default input still reports disconnected device after retry");
      count_fallback_failure(app, lost);
      return;
    }
  }
  const std::string replacement = found->name;
  LOG_INFO(events_target, "[MIC_FALLBACK] Falling back '{}' → '{}'", lost, replacement);
  if (!is_session_live(app, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Recording stopping — aborting fallback for '{}'", lost);
    return;
  }
  if (auto swapped = hot_swap_mic_with_retry(app, replacement, state)) {
    LOG_INFO(events_target, "[MIC_FALLBACK] Fallback complete: now recording via '{}'", replacement);
    session.mic_fallback_failures = 0;
  } else {
    LOG_ERROR(events_target, "[MIC_FALLBACK] Fallback swap failed: {}", swapped.error());
    if (is_session_live(app, state)) count_fallback_failure(app, lost);
  }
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
  if (auto listed = host->devices(); !listed) {
    LOG_DEBUG(events_target, "[RECONNECT] Sound server still away: {}", listed.error());
    if (still_delivering) return;
    // Nothing reaches the recording while its time goes on: the pages are told each minute, and
    // a server that does not come back ends the recording like the stop button.
    auto now = active_recording_seconds(*state).value_or(0.0);
    auto since = std::min(lost.microphone.value_or(now), lost.system.value_or(now));
    if (note_sound_server_away(*state, now - since)) {
      LOG_ERROR(events_target, "[RECONNECT] The sound server did not come back; the recording is stopped");
      std::thread([app = app.shared_from_this()] {
        if (auto stopped = stop_recording_session(*app); !stopped)
          LOG_ERROR(events_target, "The recording could not be stopped: {}", stopped.error());
      }).detach();
    }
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
    auto rebuilt = replace_source_stream(session, source, device, state, "reconnect");
    if (!rebuilt) {
      LOG_WARN(events_target, "[RECONNECT] {} '{}' not back yet: {}", kind, device->name, rebuilt.error());
      continue;
    }
    clear_lost_source(*state, source);
    LOG_INFO(events_target, "[RECONNECT] {} '{}' records again", kind, device->name);
    app.events().emit("recording-audio-restored",
                      Json{{"device_name", device->name}, {"source", system ? "system" : "microphone"}});
  }
}

void device_events_task(App& app, DeviceEventReceiver events, std::shared_ptr<RecordingState> state) {
  // Streams the sound server took with it are tried again on this schedule.
  constexpr auto reconnect_interval = 2000ms;
  auto next_reconnect = std::chrono::steady_clock::now() + reconnect_interval;
  LOG_INFO(events_target, "[DEVICE_EVENTS] Background event processor started");
  for (;;) {
    auto event = events.receive(reconnect_interval);
    if (auto due = std::chrono::steady_clock::now(); due >= next_reconnect) {
      next_reconnect = due + reconnect_interval;
      reconnect_lost_sources(app, state);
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

namespace {
std::expected<void, std::string> change_pause(App& app, bool pause) {
  LOG_INFO(recording_session_log, "{}", pause ? "Pausing recording" : "Resuming recording");
  auto& session = recording_session(app);
  if (!session.is_recording()) return std::unexpected(std::string(no_active_recording));
  auto changed = session.with_live_manager([&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
    if (!recording_manager) return std::unexpected(std::string("No recording manager found"));
    LOG_INFO("app_lib::audio::recording_manager", "{}", pause ? "Pausing recording" : "Resuming recording");
    auto& state = *recording_manager->recording_state;
    return pause ? pause_recording_state(state) : resume_recording_state(state);
  });
  if (!changed) return changed;
  // Applied: the change is announced outside the manager's lock, so a listener may read the
  // recording's state, and an announcement that cannot be sent does not undo the pause.
  EventName event = pause ? EventName("recording-paused") : EventName("recording-resumed");
  app.events().emit(event, Json{{"message", pause ? "Recording paused" : "Recording resumed"}});
  refresh_tray_menu(app);
  LOG_INFO(recording_session_log, "{}", pause ? "Recording paused successfully" : "Recording resumed successfully");
  return {};
}
}  // namespace

std::expected<void, std::string> pause_recording_task(App& app) { return change_pause(app, true); }
std::expected<void, std::string> resume_recording_task(App& app) { return change_pause(app, false); }

bool is_recording_paused_flag(App& app) {
  return recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    return recording_manager && recording_manager->recording_state->is_paused.load();
  });
}

double current_recording_seconds(App& app) {
  return recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    if (!recording_manager) return 0.0;
    return active_recording_seconds(*recording_manager->recording_state).value_or(0.0);
  });
}

std::optional<std::string> current_meeting_folder(App& app) {
  auto folder = recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    return recording_manager ? recording_manager->saver->meeting_folder() : std::nullopt;
  });
  if (!folder) return std::nullopt;
  return utf8_lossy(folder->string());
}

namespace {
RecordingClock recording_clock(bool recording, RecordingManager* recording_manager) {
  RecordingClock clock{.is_recording = recording};
  if (!recording_manager) return clock;
  auto& recording_state = *recording_manager->recording_state;
  clock.is_paused = recording_state.is_paused.load();
  clock.is_active = recording_state.is_recording.load() && !clock.is_paused;
  clock.recording_duration = recording_elapsed_seconds(recording_state);
  clock.active_duration = active_recording_seconds(recording_state);
  clock.total_pause_duration = total_pause_seconds(recording_state);
  clock.current_pause_duration = current_pause_seconds(recording_state);
  return clock;
}
}  // namespace

RecordingClock get_recording_state(App& app) {
  auto& session = recording_session(app);
  bool recording = session.is_recording();
  return session.with_live_manager([&](RecordingManager* recording_manager) { return recording_clock(recording, recording_manager); });
}


std::optional<std::string> check_marker_text(std::string_view text) {
  auto trimmed = trim_whitespace(text);
  bool marked = false;
  for (std::string_view symbol : {"★ ", "■ ", "● "})
    marked = marked || (trimmed.starts_with(symbol) && trimmed.size() > symbol.size());
  if (!marked || utf8_char_count(trimmed) > 200 || trimmed.find_first_of("\r\n") != std::string_view::npos)
    return std::nullopt;
  return std::string(trimmed);
}

namespace {
Json add_marker(App& app, const std::string& text) {
  auto checked = check_marker_text(text);
  if (!checked) throw CommandError("not a recording marker");
  auto& session = recording_session(app);
  if (!session.is_recording()) throw CommandError(std::string(no_active_recording));
  auto recorded = session.with_live_manager([](RecordingManager* recording_manager) -> std::optional<double> {
    if (!recording_manager) return std::nullopt;
    return active_recording_seconds(*recording_manager->recording_state).value_or(0.0);
  });
  if (!recorded) throw CommandError(std::string(no_running_recording));
  double offset = *recorded;
  offset += recording_parts(app).part_offset_seconds();
  TranscriptUpdate marker{.text = *checked,
                          .timestamp = utc_time_of_day(),
                          .source = "Marker",
                          .sequence_id = session.take_sequence_id(),
                          .chunk_start_time = offset,
                          .is_partial = false,
                          .confidence = 1.0f,
                          .audio_start_time = offset,
                          .audio_end_time = offset,
                          .duration = 0.0,
                          .speaker_key = std::nullopt};
  app.events().emit("transcript-update", to_json_value(marker));
  return nullptr;
}

Json edit_live_transcript(App& app, std::uint64_t sequence_id, const std::string& text) {
  auto trimmed = trim_whitespace(text);
  if (trimmed.empty()) throw CommandError(message_text("line.empty"));
  if (utf8_char_count(trimmed) > 10000) throw CommandError(lookup_message_current_language("line.tooLong", {{"n", "10000"}}));
  auto corrected = recording_session(app).with_live_manager(
      [&](RecordingManager* recording_manager) -> std::expected<void, std::string> {
        if (!recording_manager) return std::unexpected(std::string(no_running_recording));
        return recording_manager->saver->correct_live_segment(sequence_id, std::string(trimmed));
      });
  if (!corrected) throw CommandError(corrected.error());
  return nullptr;
}

std::vector<TranscriptSegment> transcript_history(App& app) {
  return recording_session(app).with_live_manager([](RecordingManager* recording_manager) {
    return recording_manager ? recording_manager->saver->live_segments() : std::vector<TranscriptSegment>{};
  });
}

// `args` of "stop_recording": {"save_path": text} or [text].
struct RecordingArgs {
  std::string save_path;
};
constexpr auto record_layout(std::type_identity<RecordingArgs>) {
  return record<RecordingArgs>("RecordingArgs", field<&RecordingArgs::save_path>("save_path"));
}

// Creates the folder part of `path` with its parents when it cannot be read.
std::expected<bool, std::string> prepare_parent_folder(const std::string& path) {
  auto folder = fs::path(path).parent_path();
  if (folder.empty()) return false;
  std::error_code error;
  if (fs::exists(folder, error)) return false;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return true;
}
}  // namespace

void register_recording_commands(CommandTable& table) {
  auto start = [](bool with_meeting) {
    return [with_meeting](CommandContext& c) -> Json {
      auto mic = c.arg<std::optional<std::string>>("micDeviceName");
      auto system = c.arg<std::optional<std::string>>("systemDeviceName");
      auto meeting = with_meeting ? c.arg<std::optional<std::string>>("meetingName") : std::nullopt;
      // The page asks for one recording without transcription when no speech model is ready.
      bool record_only = with_meeting && c.arg<std::optional<bool>>("recordOnly").value_or(false);
      auto started = c.app().runtime().run_blocking([&] {
        return start_recording_with_meeting(
            c.app(), {std::move(mic), std::move(system), std::move(meeting), DeviceMode::requested, record_only});
      });
      if (!started) throw CommandError(started.error());
      return nullptr;
    };
  };
  table.add("start_recording_with_devices_and_meeting", RunMode::task, start(true));
  table.add("start_recording_with_devices", RunMode::task, start(false));
  table.add("start_recording", RunMode::task, [](CommandContext& c) -> Json {
    auto mic = c.arg<std::optional<std::string>>("micDeviceName");
    auto system = c.arg<std::optional<std::string>>("systemDeviceName");
    auto meeting = c.arg<std::optional<std::string>>("meetingName");
    LOG_INFO(core_target,
             "Recording start requested; microphone_configured={}, system_audio_configured={}, "
             "meeting_name_configured={}",
             mic.has_value(), system.has_value(), meeting.has_value());
    if (is_recording(c.app())) throw CommandError(std::string(already_recording));
    auto started = c.app().runtime().run_blocking([&] {
      return start_recording_session(c.app(), {std::move(mic), std::move(system), meeting, DeviceMode::requested});
    });
    if (!started) {
      LOG_ERROR(core_target, "Failed to start audio recording: {}", started.error().text);
      throw CommandError(std::string(start_failed_prefix) + started.error().text);
    }
    refresh_tray_menu(c.app());
    LOG_INFO(core_target, "Recording started successfully");
    auto shown = c.app().runtime().run_blocking(
        [&] { return notifications::notify_recording_started(c.app(), std::move(meeting)); });
    if (shown)
      LOG_INFO(core_target, "Successfully showed recording started notification");
    else
      LOG_ERROR(core_target, "Failed to show recording started notification: {}", shown.error());
    return nullptr;
  });

  table.add("stop_recording", RunMode::task, [](CommandContext& c, Arg<"args", RecordingArgs> args) -> StopRecordingOutcome {
    const auto& save_path = args->save_path;
    LOG_INFO(core_target, "Attempting to stop recording...");
    auto stopped = c.app().runtime().run_blocking([&] { return stop_recording_session(c.app()); });
    if (!stopped) {
      LOG_ERROR(core_target, "Failed to stop audio recording: {}", stopped.error());
      refresh_tray_menu(c.app());
      throw CommandError("Failed to stop recording: " + stopped.error());
    }
    if (*stopped != StopRecordingOutcome::stopped) return *stopped;
    refresh_tray_menu(c.app());
    if (auto folder = fs::path(save_path).parent_path(); !folder.empty()) {
      std::error_code error;
      if (!fs::exists(folder, error)) {
        LOG_INFO(core_target, "Creating directory: {:?}", folder.string());
        if (auto made = prepare_parent_folder(save_path); !made) {
          auto message = "Failed to create save directory: " + made.error();
          LOG_ERROR(core_target, "{}", message);
          throw CommandError(message);
        }
      }
    }
    auto shown = c.app().runtime().run_blocking([&] { return notifications::notify_recording_stopped(c.app()); });
    if (shown)
      LOG_INFO(core_target, "Successfully showed recording stopped notification");
    else
      LOG_ERROR(core_target, "Failed to show recording stopped notification: {}", shown.error());
    return *stopped;
  });
  table.add("save_transcript", RunMode::task, [](CommandContext& c) -> Json {
    auto path = c.arg<std::string>("filePath");
    auto content = c.arg<std::string>("content");
    LOG_INFO(core_target, "Saving transcript");
    return c.app().runtime().run_blocking([&]() -> Json {
      if (auto made = prepare_parent_folder(path); !made) throw CommandError("Failed to create directory: " + made.error());
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      if (!file || !file.write(content.data(), static_cast<std::streamsize>(content.size())) || !file.flush())
        throw CommandError(fmt::format("Failed to write transcript: {}", std::strerror(errno)));
      LOG_INFO(core_target, "Transcript saved successfully");
      return nullptr;
    });
  });
  table.add("is_recording", RunMode::task, [](CommandContext& c) { return is_recording(c.app()); });
  table.add("is_audio_level_monitoring", RunMode::task,
            [](CommandContext&) -> Json { return level_monitoring_active(); });

  table.add("pause_recording", RunMode::task, [](CommandContext& c) -> Json {
    if (auto paused = pause_recording_task(c.app()); !paused) throw CommandError(paused.error());
    return nullptr;
  });
  table.add("resume_recording", RunMode::task, [](CommandContext& c) -> Json {
    if (auto resumed = resume_recording_task(c.app()); !resumed) throw CommandError(resumed.error());
    return nullptr;
  });
  table.add("is_recording_paused", RunMode::task,
            [](CommandContext& c) -> Json { return is_recording_paused_flag(c.app()); });

  table.add("get_recording_state", RunMode::task, [](CommandContext& c) { return get_recording_state(c.app()); });
  table.add("get_recording_meeting_name", RunMode::task, [](CommandContext& c) {
    return recording_session(c.app()).with_live_manager([](RecordingManager* recording_manager) -> std::optional<std::string> {
      if (!recording_manager) return std::nullopt;
      return recording_manager->saver->meeting_name;
    });
  });
  table.add("get_meeting_folder_path", RunMode::task,
            [](CommandContext& c) { return current_meeting_folder(c.app()); });

  table.add("recording_add_marker", RunMode::task,
            [](CommandContext& c) -> Json { return add_marker(c.app(), c.arg<std::string>("text")); });
  table.add("recording_edit_transcript", RunMode::task, [](CommandContext& c) -> Json {
    auto sequence_id = c.arg<std::uint64_t>("sequenceId");
    return edit_live_transcript(c.app(), sequence_id, c.arg<std::string>("text"));
  });
  table.add("get_transcript_history", RunMode::task, [](CommandContext& c) { return transcript_history(c.app()); });
}

}  // namespace tovrinax::audio
