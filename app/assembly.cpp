#include "assembly.hpp"

#include "analytics/register.hpp"
#include "api/register.hpp"
#include "api/settings.hpp"
#include "ask/register.hpp"
#include "audio/ffmpeg.hpp"
#include "audio/import_flags.hpp"
#include "audio/recording/checkpoint_recovery.hpp"
#include "audio/capture/commands.hpp"
#include "audio/hardware_detector.hpp"
#include "audio/recording/held_audio.hpp"
#include "audio/recording/recording_preferences.hpp"
#include "audio/pipeline/common.hpp"
#include "audio/recording/recording_session.hpp"
#include "audio/recordings_folder.hpp"
#include "audio/capture/register.hpp"
#include "audio/recording/register.hpp"
#include "audio/recording/sources_recovery.hpp"
#include "audio_import/register.hpp"
#include "batch_import/register.hpp"
#include "best_settings/register.hpp"
#include "bilingual/register.hpp"
#include "calendar/register.hpp"
#include "classify/register.hpp"
#include "cleanup/cleanup_check.hpp"
#include "cloud/register.hpp"
#include "collab_local/register.hpp"
#include "core/app.hpp"
#include "core/http_bridge.hpp"
#include "core/kept_file.hpp"
#include "core/log.hpp"
#include "core/background_work.hpp"
#include "core/onnx_runtime.hpp"
#include "core/panic.hpp"
#include "core/plugins.hpp"
#include "core/runtime.hpp"
#include "core/window_bridge.hpp"
#include "database/database.hpp"
#include "database/register.hpp"
#include "database/setup.hpp"
#include "demo_seed/seed.hpp"
#include "diarization/diarization_state.hpp"
#include "export/register.hpp"
#include "glossary/register.hpp"
#include "glossary_llm/register.hpp"
#include "gpu_runtime/register.hpp"
#include "gpu_runtime/status.hpp"
#include "llm_swap/register.hpp"
#include "machine_profile/peak_vram.hpp"
#include "machine_profile/register.hpp"
#include "meeting_detect/register.hpp"
#include "meeting_merge/register.hpp"
#include "meeting_parts/register.hpp"
#include "packages/register.hpp"
#include "people/register.hpp"
#include "models/models_path.hpp"
#include "models/register.hpp"
#include "net/net_guard.hpp"
#include "net/register.hpp"
#include "notifications/manager.hpp"
#include "notifications/register.hpp"
#include "notifications/system.hpp"
#include "perf_check/register.hpp"
#include "platform/audio_host.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/machine_memory.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "platform/single_instance.hpp"
#include "platform/desktop/windows.hpp"
#include "project_summary/register.hpp"
#include "providers/register.hpp"
#include "recipes/register.hpp"
#include "records/caught.hpp"
#include "share_sync/register.hpp"
#include "shell/dialog_plugin.hpp"
#include "shell/page_file_chooser.hpp"
#include "shell/onboarding.hpp"
#include "shell/recbar.hpp"
#include "shell/register.hpp"
#include "shell/shell.hpp"
#include "shell/tray.hpp"
#include "shell/window_kinds.hpp"
#include "sherpa_engine/asr_commands.hpp"
#include "sherpa_engine/register.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "speakers/register.hpp"
#include "summary/register.hpp"
#include "summary_service/register.hpp"
#include "talk_stats/register.hpp"
#include "text/register.hpp"
#include "transcript_editing/register.hpp"
#include "text/ui_dictionaries.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"
#include "transcription/engine.hpp"
#include "transcription/live_worker.hpp"
#include "transcription/sherpa_provider.hpp"
#include "transcription/task.hpp"
#include "trash/register.hpp"
#include "ui_assets.hpp"
#include "usage/register.hpp"
#include "usage/usage_state.hpp"
#include "updates/register.hpp"
#include "utility_commands.hpp"
#include "notes_enrichment/register.hpp"
#include "translator/register.hpp"
#include "copilot/register.hpp"
#include "whisper_engine/commands.hpp"
#include "whisper_engine/engine_start.hpp"
#include "whisper_engine/gpu_helper.hpp"
#include "watch_folder/register.hpp"
#include "phone_link/register.hpp"
#include "whisper_engine/register.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "records/text_basics.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <iostream>
#include <thread>

namespace tovrinax {
namespace {

constexpr std::string_view app_target = "app_lib";
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;
constexpr int startup_failure_status = 101;

int exit_signal_pipe[2] = {-1, -1};
// A shutdown request (a signal, the session ending, a quit) first stops a running recording; a
// session manager waits only so long, so the stop gets at most this.
constexpr std::chrono::seconds shutdown_stop_limit{20};

void forward_exit_signal(int) {
  int saved = errno;
  char signalled = 1;
  (void)!::write(exit_signal_pipe[1], &signalled, 1);
  errno = saved;
}

struct StartupFailure {
  std::string message;
};

// The application context is built on a thread of its own with an 8 MiB stack, as the generated
// context can be large; the main thread waits for it.
AppConfig build_context_on_own_thread(std::string_view identifier) {
  struct Job {
    std::string_view identifier;
    std::optional<AppConfig> config;
    std::string error;
  } job{.identifier = identifier};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_bytes);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        set_current_thread_name("create-context");
        try {
          job->config = build_app_config(job->identifier);
        } catch (const std::exception& e) {
          job->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0)
    throw StartupFailure{std::string("unable to create thread with 8MiB stack: ") + std::strerror(created)};
  pthread_join(thread, nullptr);
  if (!job.config)
    throw StartupFailure{"the generated application context failed during its creation: " + job.error};
  return std::move(*job.config);
}

void setup_logging(const App& app) {
  bool debug = debug_switch_from(std::getenv("TOVRINAX_DEBUG_LOG"));
  std::optional<log::BuiltLogger> built;
  bool degraded = false;
  std::optional<std::string> data_folder_open;
  if (auto data = app.data_dir()) {
    // The data folder holds private meetings: only its owner may enter it, also when an earlier
    // version created it readable by everyone.
    if (auto made = platform::ensure_private_dir(*data); !made) data_folder_open = made.error();
    if (auto logger = log::build_logger(debug, *data / "logs")) built = std::move(*logger);
  }
  if (!built) {
    degraded = true;
    if (auto logger = log::build_logger(debug, std::nullopt)) built = std::move(*logger);
  }
  if (built && !log::install_logger(std::move(*built))) degraded = true;
  if (degraded) std::fputs("Mirola logging is unavailable or degraded.\n", stderr);
  if (data_folder_open) LOG_WARN(app_target, "The data folder could not be made private: {}", *data_folder_open);
}

// The tray speaks the interface language and is rebuilt when the language changes.
void wire_tray_to_language(App& app) {
  // Before the tray exists, so nothing reads the services while they are filled in.
  auto services = app.state().get_or_make<TrayServices>();
  services->ui_language = [language = app.state().get_or_make<InterfaceLanguageSetting>()] {
    return static_cast<int>(language->get());
  };
  services->dictionary = [](int language, std::string_view key) {
    return lookup_ui_text(static_cast<InterfaceLanguage>(language), key);
  };
  services->onboarding_done = [handle = app.weak_from_this()] {
    auto app = handle.lock();
    return app && load_onboarding_status(*app).completed;
  };
  app.state().manage(std::make_shared<TrayRefresh>(TrayRefresh{[handle = app.weak_from_this()] {
    if (auto app = handle.lock()) refresh_tray_menu(*app);
  }}));
}

// The recording is transcribed with the model a running import or retranscription holds: told
// beside the recording, without holding up its start.
void tell_recording_uses_file_job_model(App& app, const std::string& kept, const std::string& configured) {
  const std::string body = app_text(app, "asr.liveUsesFileJobModel", {{"model", kept}, {"chosen", configured}});
  LOG_WARN(app_target, "{}", body);
  notifications::show_in_background(
      app,
      notifications::new_notification(std::string(notifications::product_title), body,
                                      {.kind = notifications::NotificationKind::system_error}),
      app_target);
}

}  // namespace

whisper::EngineStartServices engine_start_services(App& app) {
  whisper::EngineStartServices engine;
  engine.load_transcript_config = [&app]() -> std::expected<std::optional<whisper::TranscriptSettings>, std::string> {
    auto state = app.state().try_get<database::AppState>();
    auto secrets = app.state().try_get<platform::Credentials>();
    if (!state || !secrets) return std::unexpected(std::string("Database not initialized"));
    try {
      auto config = api::load_transcript_config(*state->db_manager->pool(), *secrets);
      return whisper::TranscriptSettings{config.provider, config.model};
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  };
  engine.models_root = [root = models::models_root(app)] { return root->current(); };
  engine.machine = whisper::machine_services_of(app);
  engine.engine_slot = whisper::whisper_engine_slot(app);
  engine.language = [&app] { return interface_language(app); };
  // A file job still before its model load has none to share: the recording loads its own.
  engine.loaded_model_in_use = [&app] { return audio::file_jobs(app).model_held(); };
  engine.tell_model_kept = [&app](const std::string& kept, const std::string& configured) {
    tell_recording_uses_file_job_model(app, kept, configured);
  };
  // The model a file job transcribes with is kept for the recording, whose engine start tells so.
  engine.ensure_sherpa_model = [&app, in_use = engine.loaded_model_in_use](
                                   const std::string& model_id) -> std::expected<void, std::string> {
    TRY(transcription::recording_sherpa_provider(app, in_use, model_id, transcription::RecordingStep::check));
    return {};
  };
  return engine;
}

namespace {

// What a recording reaches outside the audio module: the speech engine of the transcription
// configuration, checked at the start, and the task that transcribes its speech.
void install_recording_services(App& app) {
  auto services = std::make_shared<audio::RecordingServices>();
  services->init_local_transcription_engine = [](App& app) -> std::expected<void, std::string> {
    return whisper::init_local_transcription_engine(engine_start_services(app));
  };
  services->start_transcription_task = [](App& app, Receiver<audio::SpeechChunk> chunks) {
    return transcription::start_transcription_task(
        app, std::move(chunks),
        [](App& app) { return transcription::initialize_transcription_engine(app, engine_start_services(app)); },
        transcription::run_transcription_worker);
  };
  app.state().manage(std::move(services));
  // The clean-up check measures a meeting folder that has no recorded length from its audio files.
  app.state().manage(std::make_shared<AudioLengthProbe>(
      AudioLengthProbe{[ffmpeg = audio::ffmpeg_location(app)](const std::filesystem::path& file) {
        return audio::probe_audio_duration(*ffmpeg, file);
      }}));
}

// The tray's recording items: each puts its transitional menu up at once and does the slow work
// in the background. A start is left to the main window's home page, which starts recordings.
constexpr std::string_view tray_target = "app_lib::tray";

void stop_recording_from_tray(App& app, std::string_view prefix) {
  LOG_INFO(tray_target, "{}Stopping recording...", prefix);
  if (auto data = app.data_dir(); !data) {
    LOG_ERROR(tray_target, "Failed to get app data dir: {}", data.error());
    update_tray_menu(app);
    return;
  }
  auto stopped = audio::stop_recording_session(app);
  if (!stopped) {
    LOG_ERROR(tray_target, "{}Failed to stop recording: {}", prefix, stopped.error());
    update_tray_menu(app);
    return;
  }
  // Only a stop that ended a recording tells the frame to save it: a second click while a stop
  // runs, or one after it, would make the page save the meeting before its last lines came in.
  if (*stopped != audio::StopRecordingOutcome::stopped) {
    LOG_INFO(tray_target, "{}Nothing to stop ({})", prefix, variant_name(*stopped));
    update_tray_menu(app);
    return;
  }
  LOG_INFO(tray_target, "{}Recording stopped successfully", prefix);
  app.events().emit<"recording-stop-complete">(true);
}

void in_background(App& app, std::function<void(App&)> task) {
  app.runtime().spawn_blocking([app = app.shared_from_this(), task = std::move(task)] { task(*app); });
}

// The secret store, the file and message dialogs and the folder opener that commands reach as
// managed state.
void register_platform_services(App& app) {
  std::string product = is_release_candidate(app.config()) ? "Tovrinax RC" : "Tovrinax";
  auto warn = [](const std::string& text) { LOG_WARN("app_lib::credstore", "{}", text); };
  auto data = app.data_dir();
  auto store = platform::make_secret_store(data ? *data : app.runtime_dir().value_or(std::filesystem::path()),
                                          app.config().identifier, warn);
  app.state().manage(std::make_shared<platform::Credentials>(std::move(store), std::move(product), warn));
  auto post = [&windows = app.windows()](std::function<void()> task) { windows.post(std::move(task)); };
  std::shared_ptr<platform::FileChooser> chooser;
  std::shared_ptr<platform::MessageDialog> dialogs;
  if (!app.windows().headless()) {
    chooser = platform::make_desktop_file_chooser(post);
    dialogs = platform::make_desktop_message_dialog(post);
  }
  // Headless (or, should the desktop library fail, on a desktop) the pages ask the user instead.
  app.state().manage<platform::FileChooser>(chooser ? chooser : make_page_file_chooser(app.weak_from_this()));
  app.state().manage<platform::MessageDialog>(dialogs ? dialogs : make_page_message_dialog(app.weak_from_this()));
  if (app.windows().headless()) {
    // Nothing is opened without a desktop; each request is logged instead (without the query and
    // fragment of an address, which may carry tokens).
    app.state().manage<platform::Opener>(std::make_shared<platform::RecordingOpener>([](const std::string& what) {
      LOG_INFO("app_lib::platform::opener", "Headless opener asked to open {}", what.substr(0, what.find_first_of("?#")));
    }));
  } else {
    app.state().manage<platform::Opener>(std::make_shared<platform::XdgOpener>());
  }
  app.state().manage(std::make_shared<DiarizationState>());
  // The computer's memory, which the built-in model must fit when it runs on the processor.
  app.state().manage(std::make_shared<platform::MachineMemory>(
      platform::system_figures_root(std::getenv("TOVRINAX_SYSTEM_ROOT"), is_release_candidate(app.config()))));
  // The session's sound server; without one the device commands answer "no device".
  audio::manage_audio_state(app, platform::make_pulse_audio_host());
  install_recording_services(app);
  install_speech_engine_services(app);
}

// The language of the page that tells a browser without the run's token how to get back in: the
// one the pages chose (saved beside the data), else the browser's first language the program
// speaks, else the program's own.
LockedPage locked_page_words(App& app, std::string_view accept_language, bool earlier_key) {
  auto language = interface_language(app);
  std::error_code error;
  auto data = app.data_dir();
  if (!data || !std::filesystem::exists(*data / ui_language_file_name, error)) {
    std::optional<std::pair<double, InterfaceLanguage>> best;
    for (auto rest = accept_language; !rest.empty();) {
      auto entry = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      auto tag = trim_whitespace(entry.substr(0, entry.find(';')));
      double quality = 1;
      if (auto q = entry.find(";q="); q != std::string_view::npos) {
        auto digits = trim_whitespace(entry.substr(q + 3));
        std::from_chars(digits.data(), digits.data() + digits.size(), quality);
      }
      // English is what a tag the program has no texts for reads as: only "en" itself names it.
      auto named = normalize_interface_language(tag);
      if (tag.empty() || tag == "*" || quality <= 0 || (named == InterfaceLanguage::en && !ascii_lowercase(tag).starts_with("en")))
        continue;
      if (!best || quality > best->first) best = {quality, named};
    }
    if (best) language = best->second;
  }
  return {std::string(interface_language_code(language)), lookup_message(language, "bridge.lockedTitle"),
          lookup_message(language, earlier_key ? "bridge.lockedBody" : "bridge.lockedNoKey")};
}

}  // namespace

// The whisper engine reads the machine's hardware profile, and tells the pages when transcription
// fell back from the GPU helper to the processor; saving the speech-recognition settings releases
// the models loaded under the old ones. Placed before any start step, so every engine made for the
// program reads the same machine.
void install_speech_engine_services(App& app) {
  auto machine = std::make_shared<whisper::MachineServices>(whisper::default_machine_services());
  machine->performance_tier = [] { return std::string(audio::performance_tier_name(audio::hardware_profile().performance_tier)); };
  machine->gpu_type = [] { return std::string(audio::gpu_type_name(audio::hardware_profile().gpu_type)); };
  machine->cpu_cores = [] { return static_cast<unsigned>(audio::hardware_profile().cpu_cores); };
  auto gpu = app.state().get_or_make<GpuPackState>();
  machine->has_nvidia_gpu = [gpu] { return nvidia_card_present(*gpu); };
  machine->gpu_pack_dir = [gpu] { return gpu_runtime::usable_gpu_pack_dir(*gpu); };
  machine->gpu_fallback = [handle = app.weak_from_this()] {
    if (auto app = handle.lock()) app->events().emit<"gpu-fallback">();
  };
  // The card the user pinned for speech recognition, as the built-in model's helper honours it.
  machine->pick_gpu_index = whisper::pinned_gpu_choice(app);
  app.state().manage(machine);
  auto engines = whisper::whisper_engine_slot(app);
  app.state().manage(std::make_shared<sherpa::AsrModelHolders>(sherpa::AsrModelHolders{
      .unload_sherpa_asr_model =
          [handle = app.weak_from_this()] {
            if (auto app = handle.lock()) transcription::unload_sherpa_asr_model(*app);
          },
      .unload_whisper_model =
          [engines] {
            if (auto engine = engines->current()) (void)whisper::unload_whisper_model(*engine);
          },
      .gpu_transcription_helper = [machine = *machine] { return whisper::find_gpu_transcription_helper(machine).has_value(); },
  }));
  // A model loaded by command under a recording or a file job would lose their lines while the
  // models change and hear the rest with the other model. The check holds the speech engine, as a
  // recording's start and a file job's model load do, until the load is done.
  app.state().manage(std::make_shared<whisper::ModelReplacement>(whisper::ModelReplacement{
      .claim = [handle = app.weak_from_this(), engines](const std::string& chosen)
          -> std::expected<std::shared_ptr<void>, std::string> {
        auto app = handle.lock();
        if (!app) return std::unexpected(std::string("The program is closing"));
        auto held = std::make_shared<audio::SpeechEngineGuard>(audio::acquire_speech_engine_slot(*app));
        auto engine = engines->current();
        auto current = engine ? whisper::current_whisper_model_name(*engine) : std::nullopt;
        if (current && *current != chosen && (audio::is_recording(*app) || audio::file_jobs(*app).recognising()))
          return transcription::refused_model_change(interface_language(*app), app_target, "asr.modelInUseNow",
                                                     {*current, chosen});
        return held;
      }}));
  // An engine made for the old models root would keep listing and downloading there. The engine
  // reads the root in force itself (the root holds the listener, so it outlives it).
  auto root = models::models_root(app);
  auto listening = root->add_listener(
      [engines, root = root.get()](const std::filesystem::path&) { whisper::rescan_whisper_models_root(*engines, *root); });
  app.on_exit([root, listening](App&) { root->remove_listener(listening); });
}

void wire_tray_to_recording(App& app) {
  auto services = app.state().try_get<TrayServices>();
  if (!services) return;
  services->is_recording = [handle = app.weak_from_this()] {
    auto app = handle.lock();
    return app && audio::is_recording(*app);
  };
  services->is_paused = [handle = app.weak_from_this()] {
    auto app = handle.lock();
    return app && audio::is_recording_paused_flag(*app);
  };
  services->request_stop = [](App& app) {
    set_tray_intermediate_state(app, TrayRecordingState::Stopping);
    show_main_window(app);
    in_background(app, [](App& app) { stop_recording_from_tray(app, "Tray: "); });
  };
  services->request_pause = [](App& app) {
    set_tray_intermediate_state(app, TrayRecordingState::Pausing);
    in_background(app, [](App& app) {
      if (auto paused = audio::pause_recording_task(app); paused) {
        LOG_INFO(tray_target, "Recording paused from tray");
      } else {
        LOG_ERROR(tray_target, "Failed to pause recording from tray: {}", paused.error());
        update_tray_menu(app);
      }
    });
  };
  services->request_resume = [](App& app) {
    set_tray_intermediate_state(app, TrayRecordingState::Resuming);
    in_background(app, [](App& app) {
      if (auto resumed = audio::resume_recording_task(app); resumed) {
        LOG_INFO(tray_target, "Recording resumed from tray");
      } else {
        LOG_ERROR(tray_target, "Failed to resume recording from tray: {}", resumed.error());
        update_tray_menu(app);
      }
    });
  };
  services->request_toggle = [](App& app) {
    in_background(app, [](App& app) {
      if (audio::is_recording(app)) {
        set_tray_intermediate_state(app, TrayRecordingState::Stopping);
        stop_recording_from_tray(app, "Tray toggle: ");
        return;
      }
      set_tray_intermediate_state(app, TrayRecordingState::Starting);
      LOG_INFO(tray_target, "Emitting start recording event from tray");
      if (auto main = app.windows().get_window("main")) {
        (void)main->eval(fmt::format("sessionStorage.setItem('{}', 'true')", auto_start_recording_key));
        (void)main->eval("window.location.assign('/')");
      }
    });
  };
}

bool debug_switch_from(const char* value) {
  if (!value) return false;
  std::string_view text(value);
  return text == "1" || equal_ignoring_ascii_case(text, "true");
}

bool started_headless(const std::vector<std::string>& arguments, const char* display, const char* wayland_display) {
  for (const auto& argument : arguments)
    if (argument == "--headless") return true;
  return !(display && *display) && !(wayland_display && *wayland_display);
}

bool started_minimized(const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments)
    if (argument == "--minimized") return true;
  return false;
}

void register_plugins(App& app) {
  register_builtin_plugins(app.plugins());
  register_dialog_plugin(app.plugins());
}

// Every room, lowest floor first (the floors of app/README.md; assembly_test holds this list to
// them): their start-up steps run in this order, their exit steps in the reverse one. The utility
// commands are the assembly's own.
void register_rooms(App& app) {
  register_utility_commands(app.commands());
  // Before any room: background work of every room reads it, and follows the recordings.
  auto background = std::make_shared<BackgroundWork>();
  background->follow_recordings(app);
  app.state().manage(background);
  register_text(app);
  analytics::register_analytics(app);
  notifications::register_notifications(app);
  net::register_net(app);
  database::register_database(app);
  models::register_models(app);
  usage::register_usage(app);
  demo_seed::register_demo_seed(app);
  machine_profile::register_machine_profile(app);
  // The load guard's graphics memory readings go into the recording's usage records (a room beside it).
  app.state().manage(std::make_shared<machine_profile::PeakVramSink>(
      machine_profile::PeakVramSink{[book = usage::usage_book(app)](std::uint64_t used_mb) { book->note_peak_vram(used_mb); }}));
  gpu_runtime::register_gpu_runtime(app);
  register_providers(app);
  register_shell(app);
  register_calendar(app);
  cloud::register_cloud(app);
  talk_stats::register_talk_stats(app);
  summary::register_summary(app);
  transcript_editing::register_transcript_editing(app);
  whisper::register_whisper_engine(app);
  audio::register_audio_capture(app);
  audio::register_audio_recording(app);
  glossary::register_glossary(app);
  llm_swap::register_llm_swap(app);
  register_api(app);
  register_export(app);
  meeting_parts::register_meeting_parts(app);
  sherpa::register_sherpa_engine(app);
  summary::register_summary_service(app);
  updates::register_updates(app);
  register_meeting_detect(app);
  meeting_search::register_ask(app);
  glossary::register_glossary_llm(app);
  register_classify(app);
  speakers::register_speakers(app);
  projects::register_project_summary(app);
  bilingual::register_bilingual(app);
  meeting_merge::register_meeting_merge(app);
  packages::register_packages(app);
  recipes::register_recipes(app);
  share_sync::register_share_sync(app);
  audio_import::register_audio_import(app);
  trash::register_trash(app);
  translator::register_translator(app);
  people::register_people(app);
  collab_local::register_collab_local(app);
  copilot::register_copilot(app);
  batch_import::register_batch_import(app);
  notes_enrichment::register_notes_enrichment(app);
  perf_check::register_perf_check(app);
  watch_folder::register_watch_folder(app);
  phone_link::register_phone_link(app);
  best_settings::register_best_settings(app);
}

void run_recording_startup_task(App& app) {
  auto preferences = audio::load_recording_preferences(app);
  if (!preferences) return;
  sherpa::apply_stored_asr_device(app, *preferences);
  // Side recordings that an interrupted recording left behind become their per-source tracks, in
  // every folder that may hold recordings (the load above cached the saved folder), one at a time.
  audio::recover_source_recordings_in_roots(*audio::ffmpeg_location(app), audio::all_recording_roots(app));
}

void run_setup_hook(App& app) {
  LOG_INFO(app_target, "Starting application...");
  install_panic_hook();

  if (started_minimized(app.arguments())) {
    if (auto main = app.windows().get_window("main")) (void)main->hide();
  }
  // ONNX Runtime loads at its first use (a recording, an import, a speaker analysis): a program that
  // only shows the library never maps its 14 MB, and the first answer never waits for it.
  plan_onnx_runtime_load();

  register_platform_services(app);
  // Before the tray exists, so its first menu is already in the saved language.
  app.run_start_steps(StartStage::before_database);
  app.runtime().spawn_blocking([handle = app.weak_from_this()] {
    if (auto app = handle.lock()) run_recording_startup_task(*app);
  });

  LOG_INFO(app_target, "Application setup complete");

  wire_tray_to_language(app);
  wire_tray_to_recording(app);
  if (auto tray = create_tray(app); !tray) LOG_ERROR(app_target, "Failed to create system tray: {}", tray.error());

  // The main thread waits: no command may find the database half-opened.
  if (auto opened = app.runtime().run_blocking([&] { return database::initialize_database(app); }); !opened) {
    auto text = fmt::format("Failed to initialize database: \"{}\"", opened.error());
    LOG_ERROR(app_target, "{}", text);
    std::fprintf(stderr, "%s\n", text.c_str());
    auto why = app.state().try_get<database::LibraryNotOpened>();
    if (!why) {
      app.request_exit(startup_failure_status);
      return;
    }
    // The user, who started the program from its icon, is told what happened to the library and
    // what to do before the program ends; the loop must run for the dialog, so it is shown from a
    // task of its own.
    std::fprintf(stderr, "%s\n", why->message.c_str());
    app.runtime().spawn_blocking([handle = app.weak_from_this(), why] {
      auto app = handle.lock();
      if (!app) return;
      if (auto dialog = app->state().try_get<platform::MessageDialog>()) {
        auto language = interface_language(*app);
        (void)dialog->show({.title = why->title,
                            .message = why->message,
                            .kind = platform::MessageKind::error,
                            .ok_label = lookup_ui_text(language, "dialog.ok").value_or("OK"),
                            .language = std::string(interface_language_code(language))});
      }
      app->request_exit(startup_failure_status);
    });
    return;
  }

  // The models root is settled (the models room comes first) before anything that places model
  // files starts.
  app.run_start_steps(StartStage::with_database);
  // The speech engine exists before any page asks: the model list and the models folder answer for
  // the files on disk from the first call. Creating it only notes the folder.
  if (auto created = whisper::whisper_init(*whisper::whisper_engine_slot(app), models::current_models_root(app),
                                           whisper::machine_services_of(app));
      !created)
    LOG_ERROR(app_target, "Failed to initialize Whisper engine on startup: {}", created.error());
}

void handle_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& cwd) {
  LOG_INFO(app_target, "Second app instance requested; argument_count={}, cwd_present={}", arguments.size(),
           !cwd.empty());
  show_main_window(app);
}

void route_window_event(App& app, platform::Window& window, const platform::WindowEvent& event) {
  handle_recbar_window_event(app, window, event);
  forward_file_drag(app, window, event);
  if (event.kind == platform::WindowEventKind::close_requested && window.label() == "main") {
    event.prevent_close();
    if (auto hidden = window.hide()) {
      LOG_INFO(app_target, "Main window hidden to tray on close request");
      // A recording that goes on out of sight is shown by the floating bar.
      show_recording_bar(app);
    } else {
      LOG_ERROR(app_target, "Failed to hide main window on close request: {}", hidden.error());
    }
  }
}

void handle_app_exit(App& app) {
  LOG_INFO(app_target, "Application exiting, cleaning up resources...");
  // A quit from the tray or a page ends a running recording the same way; audio a full disk kept
  // from its folder is kept for the next start.
  (void)audio::stop_recording_before_exit(app, shutdown_stop_limit);
  audio::keep_held_audio_for_next_start(app);
  if (auto state = app.state().try_get<database::AppState>()) {
    LOG_INFO(app_target, "Starting database cleanup...");
    // On this thread: the pool close waits for connections that other tasks still hold, and no
    // queue of other blocking work stands in front of it.
    bool checkpointed = false;
    try {
      checkpointed = database::close_database(*state->db_manager);
    } catch (const std::exception& error) {
      LOG_ERROR(app_target, "Database cleanup failed: {}", error.what());
    }
    if (checkpointed) {
      LOG_INFO(app_target, "Database cleanup completed successfully");
    } else {
      LOG_WARN(app_target, "Database cleanup completed without a checkpoint");
    }
  } else {
    LOG_WARN(app_target, "AppState not available for database cleanup (likely first launch)");
  }
  app.run_exit_steps();
  LOG_INFO(app_target, "Application cleanup complete");
}

int run(int argc, char** argv, std::string_view identifier) {
  std::vector<std::string> arguments(argv, argv + argc);
  platform::keep_new_files_private();
  set_current_thread_name("main", false);
  // SIGTERM and SIGINT may reach any thread: the web engine's library starts threads of its own
  // while it loads, before this runs, so no signal mask can keep them away. The handler only wakes
  // the signal thread, which asks the loop to end.
  // The handler's end never blocks: once a byte waits in the pipe, further ones add nothing.
  if (::pipe2(exit_signal_pipe, O_CLOEXEC) != 0 || ::fcntl(exit_signal_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
    std::fprintf(stderr, "cannot create the signal pipe: %s\n", std::strerror(errno));
    return startup_failure_status;
  }
  struct sigaction action {};
  action.sa_handler = forward_exit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);

  std::shared_ptr<App> app;
  std::unique_ptr<platform::SingleInstance> instance;
  std::unique_ptr<HttpBridge> bridge;
  std::filesystem::path bridge_file;
  try {
    AppConfig config = build_context_on_own_thread(identifier);

    auto private_runtime_dir = platform::app_runtime_dir(config.identifier);
    if (!private_runtime_dir) throw StartupFailure{private_runtime_dir.error()};
    const auto& runtime_dir = *private_runtime_dir;
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    auto claim = platform::claim_single_instance(runtime_dir / "single-instance.sock", {arguments, cwd});
    if (!claim) throw StartupFailure{"single instance: " + claim.error()};
    if (claim->role == platform::InstanceRole::handed_over) {
      // Where the pages are, as the first start said: without windows nothing else comes forward.
      if (!claim->primary_answer.empty()) {
        std::printf("%s\n", claim->primary_answer.c_str());
        std::fflush(stdout);
      }
      return 0;
    }
    instance = std::move(claim->instance);
    // Half-written copies of files (secrets among them) that a killed run left behind.
    platform::remove_stale_temporary_files(runtime_dir);
    if (auto data = platform::app_data_dir(config.identifier)) platform::remove_stale_temporary_files(*data);

    std::shared_ptr<platform::WindowSystem> windows;
    if (!started_headless(arguments, std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))) {
      auto desktop = platform::make_desktop_window_system(
          {.runtime_dir = runtime_dir, .warn = [](const std::string& text) { LOG_WARN("app_lib::tray", "{}", text); }});
      if (desktop)
        windows = std::move(*desktop);
      else
        std::fprintf(stderr, "%s; running without windows\n", desktop.error().c_str());
    }
    if (!windows) windows = platform::make_headless_window_system();
    app = std::make_shared<App>(std::move(config), arguments, windows, std::make_shared<Runtime>());
    // The log is open before anything else is: the library starts opening now, beside the rest of
    // the start, and the setup hook registers it once it is open.
    setup_logging(*app);
    database::open_library_ahead(*app);
    if (!windows->headless()) {
      auto data = app->data_dir();
      windows->set_web_content(connect_window_bridge(
          app, [](std::string_view path) { return find_page_asset(path); }, [guard = build_net_guard_plugin()](std::string_view url) { return guard.check(url); },
          data ? *data / "webview" : std::filesystem::path()));
    }
    register_plugins(*app);
    register_rooms(*app);
    windows->set_window_event_handler(
        [app = app.get()](platform::Window& window, const platform::WindowEvent& event) {
          route_window_event(*app, window, event);
        });
    // Titled in the saved interface language, or before the first run in the system's.
    load_ui_language(*app);
    auto main_options = *window_kind_options(app->config(), app->config().main_window.label);
    main_options.title = std::string(main_window_title(catalogue_language(*app)));
    auto created = windows->create_window(main_options);
    if (!created) throw StartupFailure{created.error()};
    instance->listen([app](platform::SecondStart start) {
      app->windows().post([app, start = std::move(start)] {
        handle_second_instance(*app, start.arguments, start.working_dir);
      });
    });

    app->hold_calls_until_started();
    // The pages' host and port stay with the data folder; the token is new every run.
    std::optional<std::filesystem::path> address_file;
    BridgeAddress earlier;
    if (auto data = app->data_dir()) {
      address_file = *data / "bridge-address";
      if (auto text = platform::read_whole_file(*address_file)) earlier = parse_bridge_address(*text);
    }
    bridge = HttpBridge::start(app, find_page_asset, earlier, [app = app.get()](std::string_view accept_language, bool earlier_key) {
      return locked_page_words(*app, accept_language, earlier_key);
    });
    const auto& info = bridge->info();
    if (address_file && (info.page_host != earlier.page_host || info.port != earlier.port)) {
      // A first start comes before anything else made the data folder.
      auto folder = platform::ensure_private_dir(address_file->parent_path());
      auto kept = folder ? write_file_kept(*address_file, format_bridge_address({info.page_host, info.port})) : folder;
      if (!kept)
        LOG_WARN("app_lib::bridge", "Could not keep the pages' address: {}", kept.error());
    }
    // In the runtime folder, which a restart empties: written without waiting for the disk.
    bridge_file = runtime_dir / "bridge.json";
    auto address = write_json(Json{{"url", info.url}, {"port", info.port}, {"token", info.token}});
    if (auto written = platform::write_runtime_file_atomic(bridge_file, address); !written)
      throw StartupFailure{written.error()};
    auto bridge_line = fmt::format("bridge: {}/?token={}", info.url, info.token);
    std::printf("%s\n", bridge_line.c_str());
    std::fflush(stdout);
    instance->answer_second_starts_with(bridge_line);
  } catch (const StartupFailure& failure) {
    std::fprintf(stderr, "%s\n", failure.message.c_str());
    return startup_failure_status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error while building the application: %s\n", error.what());
    return startup_failure_status;
  }

  std::thread([app] {
    set_current_thread_name("signals");
    char signalled = 0;
    while (::read(exit_signal_pipe[0], &signalled, 1) < 0 && errno == EINTR) {
    }
    LOG_INFO(app_target, "Shutdown requested by a signal");
    (void)audio::stop_recording_before_exit(*app, shutdown_stop_limit);
    app->request_exit(0);
  }).detach();

  int status = app->windows().run(
      [&] {
        struct Started {
          App& app;
          ~Started() { app.mark_started(); }  // also when the hook ends the program
        } started{*app};
        run_setup_hook(*app);
      },
                                  [&] {
                                    // A start from now on becomes the next primary instead of being
                                    // handed to a loop that no longer runs.
                                    instance.reset();
                                    handle_app_exit(*app);
                                  });
  std::error_code ignored;
  std::filesystem::remove(bridge_file, ignored);
  // The process ends as soon as this returns. Stopping the server here would wait out the
  // keep-alive time of every idle browser connection, so it is left to the end of the process.
  (void)bridge.release();
  return status;
}

}  // namespace tovrinax
