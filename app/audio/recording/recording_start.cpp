// The recording's start: the speech model and the saved choices checked, the devices resolved, the
// manager brought up and handed to the session, the transcription and the lock started.
#include "audio/recording/recording_session.hpp"

#include "audio/capture/mic_check.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/pipeline/common.hpp"
#include "audio/recording/held_audio.hpp"
#include "audio/recording/record_only.hpp"
#include "audio/recording/recording_events.hpp"
#include "audio/recording/recording_devices.hpp"
#include "audio/recording/recording_lock.hpp"
#include "audio/recording/recording_manager.hpp"
#include "audio/recording/recording_saver.hpp"
#include "audio/recording/recording_session_steps.hpp"
#include "audio/recording_parts.hpp"
#include "audio/recordings_folder.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/onnx_runtime.hpp"
#include "core/runtime.hpp"
#include "core/session_mode.hpp"
#include "database/command_pool.hpp"
#include "database/speaker_repository.hpp"
#include "notifications/manager.hpp"
#include "platform/audio_host.hpp"
#include "records/caught.hpp"
#include "records/local_time.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "shell/tray.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "whisper_engine/engine_start.hpp"

#include <fmt/format.h>

#include <ctime>
#include <future>
#include <mutex>
#include <thread>

namespace tovrinax::audio {
namespace {
namespace fs = std::filesystem;

// Stands in for the real cause in the returned error when speech startup fails; the cause itself
// goes to the log and the "transcription-error" event.
constexpr std::string_view runtime_failure = "TRANSCRIPTION_RUNTIME_INITIALIZATION_FAILED";

// Takes every speech chunk and drops it: live speech is not transcribed without a worker.
TranscriptionTask drain_speech_chunks(App& app, Receiver<SpeechChunk> chunks) {
  // The future is taken from the promise and shared before the thread starts, so the returned task
  // is valid at once, even if the thread finishes first.
  auto done = std::make_shared<std::promise<bool>>();
  TranscriptionTask task{done->get_future().share()};
  // The detached thread is never joined, so it works through its own handle to the session instead
  // of a reference to the app.
  auto session = shared_session(app);
  std::thread([chunks = std::move(chunks), done, session]() mutable {
    bool warned = false;
    // The loop ends at the first empty result from recv. The flag is read again for each chunk, so
    // a recording that leaves record-only midway still gets its warning, and gets it once.
    while (auto chunk = chunks.recv()) {
      if (!session->record_only_active && !warned) {
        LOG_WARN(recording_session_log, "No transcription worker is available; live speech is not transcribed");
        warned = true;
      }
    }
    done->set_value(false);  // nothing was heard
  }).detach();
  return task;
}

// Prefers the loader registered in the services and falls back to load_recording_preferences; a
// failure of either returns from here through TRY with its error text.
std::expected<RecordingChoices, std::string> load_choices(App& app) {
  auto services = services_of(app);
  auto stored = TRY(services.load_recording_preferences ? services.load_recording_preferences(app)
                                                        : load_recording_preferences(app));
  return recording_choices_of(stored);
}

// A continued meeting keeps the mode it was recorded in unless this start was given one, so that
// every part labels its microphone lines alike: a speaker still to be told apart in person, the
// user online.
std::optional<MeetingMode> continued_meeting_mode(App& app) {
  // Without a prepared meeting the database is not touched: pool stays null and the next check
  // returns nullopt, the same answer as for an unavailable pool, an unreadable row or an unknown
  // mode.
  auto meeting = recording_parts(app).prepared_meeting_id();
  auto pool = meeting ? database::library_pool(app) : nullptr;
  if (!pool) return std::nullopt;
  try {
    auto mode = database::get_meeting_speaker_settings(*pool, *meeting).meeting_mode;
    // text is only a view into mode, so mode has to stay alive through both comparisons.
    // Surrounding blanks are ignored, so " online " still matches.
    auto text = mode ? trim_whitespace(*mode) : std::string_view();
    if (text == "in_person") return MeetingMode::in_person;
    if (text == "online") return MeetingMode::online;
  } catch (const std::exception& error) {
    LOG_WARN(recording_session_log, "The mode of the continued meeting could not be read: {}", error.what());
  }
  return std::nullopt;
}

// Preferences that cannot be loaded count as "not record only" here. The start then goes on to the
// engine check, and its own later call of load_choices is what turns the load error into a failed
// start.
bool read_record_only_preference(App& app) {
  auto choices = load_choices(app);
  return choices && choices->record_only;
}

// Chooses how loudly a failure is told: speech_startup also logs it and emits an event, start only
// hands the cause back.
enum class StartFailureReport { speech_startup, start };

// Both kinds refresh the tray. For start the cause comes back unchanged; for speech_startup the
// caller gets the fixed runtime_failure code, so the readable reason reaches the pages through the
// event alone.
std::string report_speech_startup_failure(App& app, StartFailureReport kind, const std::string& cause) {
  refresh_tray_menu(app);
  if (kind == StartFailureReport::start) return cause;
  auto error = "Failed to initialize speech recognition: " + cause;
  LOG_ERROR(recording_session_log, "{}", error);
  app.events().emit<"transcription-error">(TranscriptionFailure{
      .error = error, .user_message = app_text(app, "asr.startupNotice"), .actionable = true, .phase = "startup"});
  return std::string(runtime_failure);
}

// Names a meeting after the current local time, for a start that was given no name.
std::string local_default_title() {
  std::time_t now = std::time(nullptr);
  const std::tm local = tovrinax::local_time(now);
  return format_default_meeting_title(local);
}

// A meeting folder that a failed start created holds no audio and no transcript yet (its side
// recording's raw file is empty); left behind, it would later pass for an interrupted recording.
void remove_unused_meeting_folder(const fs::path& folder) {
  // The error_code overloads are used throughout, so a file system problem during this cleanup
  // does not throw over the start failure being reported.
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    auto name = it->path().filename().string();
    // These three files never save a folder, whatever their size. Any other regular file does once
    // it holds a byte: an empty raw audio file lets the folder go, a 1-byte one keeps it.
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

// The pages hear why the recording's files cannot be written, and where its audio waits meanwhile:
// "kept_at" names the spare folder on the disk, null while only memory holds it.
void emit_storage_failing(App& app, FailureKind trouble) {
  // Reads the place back from the session rather than taking it as a parameter, so the session
  // must be given a new place before this is called.
  auto place = recording_session(app).audio_waits_in();
  app.events().emit<"recording-storage-failing">(StorageFailing{
      failure_text(app, trouble), place ? std::optional(utf8_lossy(place->string())) : std::nullopt});
}

// Where the audio waits is known before the failure is told; a change while it lasts is told again.
std::function<void(std::optional<fs::path>, bool)> waiting_place_notice_for(App& app) {
  // The callback is stored in the saver, so it holds the app weakly: it does not prolong the app's
  // life and does nothing once the app is gone.
  return [handle = app.weak_from_this()](std::optional<fs::path> place, bool changed) {
    auto app = handle.lock();
    if (!app) return;
    auto& session = recording_session(*app);
    // Stored before the event goes out, because emit_storage_failing reads this value. With no
    // trouble recorded, a changed place is stored silently.
    session.set_audio_waits_in(std::move(place));
    if (changed)
      if (auto trouble = session.storage_trouble()) emit_storage_failing(*app, *trouble);
  };
}

// The pages hear when the recording's files can no longer be written, and why (a full disk, the
// folder gone, ...), and when every writer that failed writes again.
StorageNotice storage_notice_for(App& app) {
  // One count for the whole recording. It sits behind a shared pointer because copies of a
  // std::function copy its captures, and separate counts would never agree on when the last writer
  // recovered.
  struct Failing {
    std::mutex mutex;
    int writers = 0;
  };
  return [handle = app.weak_from_this(), failing = std::make_shared<Failing>()](std::optional<FailureKind> trouble) {
    // The count after this report decides what is told, so it is copied out under the lock and the
    // events are sent after the lock is released.
    int now;
    {
      std::lock_guard lock(failing->mutex);
      // Counts the writers now failing. With two of them the count runs 1, 2, 1, 0: only the first
      // failure and the last recovery are announced. This relies on each writer reporting a
      // failure once and its recovery once; a repeated report would shift the count and lose the
      // "ok" event.
      now = failing->writers += trouble ? 1 : -1;
    }
    auto app = handle.lock();
    if (!app) return;
    if (trouble && now == 1) {
      // Kept in the session as well as emitted, since the waiting-place callback needs the reason
      // when it tells the failure again.
      recording_session(*app).set_storage_failing(*trouble);
      emit_storage_failing(*app, *trouble);
    } else if (!trouble && now == 0) {
      recording_session(*app).set_storage_failing(std::nullopt);
      app->events().emit<"recording-storage-ok">();
    }
  };
}

}  // namespace

// A manager failure is wrapped in the translated "recording.startFailed" sentence with text inside
// it. Other errors are returned as they are, which keeps the runtime_failure code intact for a
// caller that compares it.
std::string RecordingStartError::answer(InterfaceLanguage language) const {
  return manager_failed ? failure_within(language, "recording.startFailed", {}, text) : text;
}

// Runs in three stages: checks that can refuse the start, building and starting the manager, then
// publishing it through session.begin. Failures before begin leave the session without this
// manager; after begin succeeds no step returns an error.
std::expected<void, RecordingStartError> start_recording_session(App& app, RecordingRequest request) {
  // These names are references into request, which this function owns by value, so moving
  // microphone or system_audio further down empties the request itself.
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
  // Held through the model check and the start of the manager, and let go once the session is live
  // and its record-only state is set. An early return drops it with the scope.
  auto speech_engine = acquire_speech_engine_slot(app);
  // Created before the state is checked and kept until the function returns, so it covers every
  // failure path as well as success.
  RecordingSession::StartMark starting(session);
  bool recording = session.is_recording();
  LOG_INFO(recording_session_log, "🔍 IS_RECORDING state check: {}", recording);
  // A recording that is still stopping refuses a new start just like a running one, and with the
  // same answer.
  if (recording || session.stop_in_progress()) return std::unexpected(failure_text(app, FailureKind::already_recording));
  // Checked before record-only is considered, so a runtime error also stops a start that would not
  // transcribe.
  if (auto failure = onnx_runtime_error())
    return std::unexpected(report_speech_startup_failure(app, StartFailureReport::speech_startup, *failure));

  // An explicit request wins and skips reading the preferences; the saved choice can switch
  // record-only on but cannot overrule a request for it.
  bool record_only = record_only_asked || read_record_only_preference(app);
  LOG_INFO(recording_session_log, "🔍 Validating transcription model availability before starting recording...");
  auto services = services_of(app);
  if (record_only) {
    LOG_INFO(recording_session_log, "Record only: the speech model is not checked");
  } else {
    // With no engine initializer registered, the check fails with the "engine not ready" text
    // instead of being skipped.
    auto ready = services.init_local_transcription_engine
                     ? services.init_local_transcription_engine(app)
                     : std::expected<void, std::string>(std::unexpected(app_text(app, "asr.engineNotReady")));
    if (!ready) {
      LOG_ERROR(recording_session_log, "Model validation failed: {}", ready.error());
      app.events().emit<"transcription-error">(
          TranscriptionFailure{.error = ready.error(),
                               .user_message = app_text(app, "asr.cannotStart", {{"error", ready.error()}}),
                               .actionable = !saved_mode,
                               .phase = "startup"});
      return std::unexpected(ready.error());
    }
  }
  LOG_INFO(recording_session_log, "✅ Transcription model validation passed");
  // Sent before the preferences are loaded and the devices opened, so a listener must expect that
  // a failed start can still follow it.
  app.events().emit<"recording-starting">(MessageNote{"Recording initialization started"});

  // Loaded again because the earlier read kept only one flag and swallowed errors; here a load
  // error ends the start.
  auto choices = load_choices(app);
  if (!choices) return std::unexpected("Failed to load recording preferences: " + choices.error());
  // May be empty. The device lookups below take the bare pointer, and the manager is given the
  // runtime only when there is a host.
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
  // The first answer wins: the mode set for this session, then the continued meeting's, then the
  // saved default, else online. A continued "online" meeting therefore stays online even when the
  // default is "in_person".
  auto chosen = take_recording_session_mode(app);
  if (!chosen) chosen = continued_meeting_mode(app);
  if (chosen)
    in_person = *chosen == MeetingMode::in_person;
  else if (choices->meeting_mode_default)
    in_person = trim_whitespace(*choices->meeting_mode_default) == "in_person";
  // Record-only makes no transcript, so it saves audio even with auto_save off; otherwise nothing
  // of the meeting would remain.
  bool save_audio = choices->auto_save || record_only;

  auto mic_device = resolve_recording_microphone(app, host.get(), names.microphone);
  auto system_device = resolve_recording_system_audio(host.get(), names.system_audio);

  LOG_INFO(recording_session_log, "{}", saved_mode ? "🚀 Starting async recording initialization"
                                    : "🚀 Starting async recording initialization with custom devices");
  auto manager = new_recording_manager(host, host ? &app.runtime() : nullptr);
  // Only an absent name gets the default title; a name given as an empty string is kept as it is.
  manager->saver->meeting_name = meeting_name ? *meeting_name : local_default_title();
  auto folder = recordings_folder_of(interface_language(app), *choices, is_release_candidate(app.config()));
  if (folder.passed_over) {
    app.events().emit<"recordings-folder-fallback">(
        RecordingsFolderFallback{utf8_lossy(trim_whitespace(choices->save_folder)), *folder.passed_over,
                                 utf8_lossy(folder.folder.native()), "recording"});
  }
  // The saver's folder, parts, encoder location and both callbacks have to be in place before
  // start_recording_manager runs, since that call puts the manager to work.
  manager->saver->recordings_folder = folder.folder;
  manager->saver->parts = recording_parts_handle(app);
  manager->saver->ffmpeg = ffmpeg_location(app);
  manager->saver->storage_notice = storage_notice_for(app);
  manager->saver->waiting_place_notice = waiting_place_notice_for(app);
  session.set_audio_waits_in(std::nullopt);  // an earlier recording's place is not this one's
  manager->saver->spare_root = held_audio_folders(app).data.value_or(fs::path());
  set_audio_error_callback(*manager->recording_state, emit_recording_error(app.shared_from_this()));
  manager->recording_state->mic_levels = mic_levels(app);
  manager->in_person = in_person;
  manager->echo_guard = choices->echo_guard;
  manager->save_source_tracks = choices->save_source_tracks;
  // The manager gets the address of the session's flag, not a copy, so it sees later changes, and
  // the session must outlive its use of the pointer.
  manager->record_only = &session.record_only_active;
  auto speech = start_recording_manager(*manager, mic_device, system_device, save_audio);
  if (!speech) {
    std::optional<fs::path> created;
    // Only a part whose origin is "record" has its folder considered for removal. The path is
    // copied out now because the manager is released before the folder is examined.
    if (manager->saver->current_part().origin == "record") created = manager->saver->meeting_folder();
    manager.reset();
    if (created) remove_unused_meeting_folder(*created);
    bool speech_kind = speech.error().kind == StartFailureKind::SpeechStartup;
    // No stream opened: the microphone's failure, or the computer's sound's where it was the one
    // source asked for; the kind tells the page which, in any language.
    const FailureKind device = system_device && !mic_device ? FailureKind::system_audio_failed : FailureKind::microphone_failed;
    // A start without streams carries no useful text of its own, so a translated one is chosen by
    // device; the other kinds bring their own error.
    const std::string cause =
        speech.error().kind == StartFailureKind::NoStreams ? failure_text(app, device) : speech.error().error;
    return std::unexpected(RecordingStartError{
        report_speech_startup_failure(app, speech_kind ? StartFailureReport::speech_startup : StartFailureReport::start,
                                      cause),
        !speech_kind});
  }

  // Taken out before the manager is shared through the session, leaving an empty optional behind,
  // so the events have a single consumer.
  auto device_events = std::exchange(manager->device_events, std::nullopt);
  auto recording_state = manager->recording_state;
  auto saver = manager->saver;
  // The numbering and the per-recording flags are set before begin, so that nobody who sees the
  // recording as active finds values of the previous one.
  session.continue_sequence_from(saver->current_part().sequence_base);
  session.in_person = manager->in_person;
  session.echo_guard_active = manager->echo_guard_active;
  session.mic_fallback_failures = 0;
  session.speech_detected_emitted = false;
  session.live_engine = RecordingSession::LiveEngine::none;
  LOG_INFO(recording_session_log, "🔍 Setting IS_RECORDING to true and resetting SPEECH_DETECTED_EMITTED");
  // The streams are already running at this point, so a refusal has to stop them before returning;
  // dropping out alone would not be an orderly end.
  if (!session.begin(manager)) {
    // Only a second start that got past the checks at the same moment lands here.
    stop_streams_with_flush(*manager);
    return std::unexpected(failure_text(app, FailureKind::already_recording));
  }
  // The task holds the app by a shared pointer, so the app stays alive for as long as the event
  // loop runs.
  if (device_events)
    app.runtime().spawn_blocking([app = app.shared_from_this(), events = std::move(*device_events), recording_state]() mutable {
      device_events_task(*app, std::move(events), recording_state);
    });
  // Must come before the transcription starts: both drain_speech_chunks and the check after the
  // task is set read the session's flag, not the local variable.
  set_record_only_state(app, record_only, save_audio);
  { auto released = std::move(speech_engine); }

  // Some task must receive the chunks in either case; without a registered one they are drained so
  // that the channel still has a reader.
  auto start_task = services.start_transcription_task ? services.start_transcription_task : drain_speech_chunks;
  session.set_transcription_task(start_task(app, std::move(*speech)));
  session.set_transcript_saver(saver);
  if (session.record_only_active) session.note_live_transcription_skipped();
  // The predicate turns false when the recording ends or the app is gone, and the weak handle
  // keeps the watch from holding the app alive.
  start_mic_silence_watch(app, [handle = app.weak_from_this()] {
    auto app = handle.lock();
    return app && is_recording(*app);
  });

  RecordingStarted started;
  if (saved_mode) {
    started = {"Recording started successfully with parallel processing", {"Default Microphone", "Default System Audio"}, 3};
  } else {
    // Requested devices are named as chosen, with the default label only for a side left unset: a
    // start with just a microphone reports its name next to "Default System Audio".
    started = {"Recording started with custom devices and parallel processing",
               {names.microphone.value_or("Default Microphone"), names.system_audio.value_or("Default System Audio")},
               3};
  }
  // The recording is live from here on: its lock and the tray come first, so what hears the
  // announcement finds them, and an announcement that cannot be sent fails no start.
  refresh_tray_menu(app);
  create_recording_lock(app);
  app.events().emit<"recording-started">(started);
  LOG_INFO(recording_session_log, "{}", saved_mode ? "✅ Recording started successfully with async-first approach"
                                    : "✅ Recording started with custom devices using async-first approach");
  return {};
}

// The command's entry: it settles the device mode, runs the start, and turns a structured error
// into one text in the interface language.
std::expected<void, std::string> start_recording_with_meeting(App& app, RecordingRequest request) {
  LOG_INFO(core_target,
           "Recording start requested; microphone_configured={}, system_audio_configured={}, "
           "meeting_name_configured={}",
           request.microphone.has_value(), request.system_audio.has_value(), request.meeting_name.has_value());
  // Overrides whatever mode the caller set. One named device is enough for requested; with neither
  // named, the saved devices are used.
  request.mode = request.microphone || request.system_audio ? DeviceMode::requested : DeviceMode::saved;
  // Copied because the request is moved into the start, and the notification needs the name
  // afterwards.
  auto meeting_name = request.meeting_name;
  auto started = start_recording_session(app, std::move(request));
  if (!started) {
    auto answer = started.error().answer(interface_language(app));
    LOG_ERROR(core_target, "Recording start through the command failed: {}", answer);
    return std::unexpected(std::move(answer));
  }
  LOG_INFO(core_target, "Recording start through the command succeeded");
  // Shown only after a successful start; a notification that fails is logged and the recording
  // still counts as started.
  if (auto shown = notifications::notify_recording_started(app, std::move(meeting_name)); !shown)
    LOG_ERROR(core_target, "Failed to show recording started notification: {}", shown.error());
  return {};
}

}  // namespace tovrinax::audio
