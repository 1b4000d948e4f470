#include "transcription/engine.hpp"

#include "audio/import_flags.hpp"
#include "core/log.hpp"
#include "records/caught.hpp"
#include "records/speech_providers.hpp"
#include "text/messages.hpp"

namespace tovrinax::transcription {
namespace {

constexpr std::string_view engine_log = "app_lib::audio::transcription::engine";

}  // namespace

TranscriptionError whisper_run_failure(const whisper::EngineError& error) {
  if (error.short_audio) return TranscriptionError::audio_too_short(*error.short_audio, whisper::min_whisper_samples);
  return TranscriptionError::engine_failed(error.message);
}

ModelPair named_for_user(InterfaceLanguage language, ModelPair models) {
  if (!models.helper) return models;
  std::string current = helper_model_name(language, models.current);
  std::string chosen = helper_model_name(language, models.chosen);
  if (current == chosen && models.current != models.chosen) {
    current = fmt::format("{} ({})", current, models.current);
    chosen = fmt::format("{} ({})", chosen, models.chosen);
  }
  return {std::move(current), std::move(chosen), true};
}

std::unexpected<std::string> refused_model_change(InterfaceLanguage language, std::string_view log_target,
                                                  std::string_view key, const ModelPair& models) {
  LOG_WARN(log_target, "Speech model '{}' is in use; '{}' is not loaded under it", models.current, models.chosen);
  auto named = named_for_user(language, models);
  return std::unexpected(lookup_message(language, key, {{"model", named.current}, {"chosen", named.chosen}}));
}

std::expected<std::shared_ptr<SherpaProvider>, std::string> ready_sherpa_provider(App& app, const std::string& model_id) {
  auto previous = loaded_sherpa_provider(app);
  auto provider = load_sherpa_asr_model(app, model_id);
  if (!provider) return std::unexpected(provider.error());
  if (auto loaded = ensure_loaded(**provider); !loaded) {
    // The helper frees the model it held before it reads the next one, and gets it back here.
    if (previous && previous != *provider) restore_sherpa_asr_model(app, std::move(previous));
    return std::unexpected(format_transcription_error(interface_language(app), loaded.error()));
  }
  return *provider;
}

namespace {

// The load of a model that holds the helper now: the model and the helper's handle of that load;
// empty while the helper holds none.
std::string held_helper_load(App& app) {
  auto held = loaded_sherpa_provider(app);
  auto handle = held ? held_model_handle(*held) : std::nullopt;
  return handle ? held->model_id() + "|" + *handle : std::string();
}

}  // namespace

std::expected<RecordingHelperModel, std::string> recording_sherpa_provider(App& app,
                                                                          const std::function<bool()>& file_job_running,
                                                                          const std::string& model_id,
                                                                          RecordingStep step) {
  // A job that chose its model and decodes its file has not loaded it yet: the recording loads it.
  auto claimed = audio::claimed_helper_model(app);
  if (claimed && claimed->model_id != model_id) {
    if (step == RecordingStep::engine_start &&
        audio::helper_model_load_failure(app, *claimed->claims.back(), held_helper_load(app))) {
      LOG_INFO(engine_log, "The model '{}' a file job chose did not load for the model held now: not tried again",
               claimed->model_id);
    } else {
      const InterfaceLanguage language = interface_language(app);
      auto provider = ready_sherpa_provider(app, claimed->model_id);
      if (provider) {
        audio::note_helper_model_load(app, *claimed, {}, {});
        return RecordingHelperModel{*provider, true};
      }
      LOG_WARN(engine_log, "The model '{}' a file job chose could not be loaded for the recording: {}", claimed->model_id,
               provider.error());
      auto own = TRY(ready_sherpa_provider(app, model_id));
      // Kept in its parts, so that the job tells it in the language of the moment it ends.
      audio::note_helper_model_load(app, *claimed, stored_form_of(language, provider.error()).value_or(provider.error()),
                                    held_helper_load(app));
      return RecordingHelperModel{std::move(own), false};
    }
  } else if (!claimed && file_job_running && file_job_running()) {
    auto held = loaded_sherpa_provider(app);
    if (held && held->model_id() != model_id) return RecordingHelperModel{std::move(held), true};
  }
  return RecordingHelperModel{TRY(ready_sherpa_provider(app, model_id)), false};
}

std::optional<std::string> helper_model_load_failure_told(App& app, const audio::HelperModelClaim& claim) {
  auto failure = audio::helper_model_load_failure(app, claim, held_helper_load(app));
  if (!failure) return std::nullopt;
  return render_stored_message(interface_language(app), *failure);
}

std::expected<TranscriptionEngine, std::string> initialize_transcription_engine(
    App& app, const whisper::EngineStartServices& services) {
  // Nothing stored reads as the default configuration.
  whisper::TranscriptSettings settings{std::string(speech_providers::sherpa), "sensevoice-int8"};
  auto config = services.load_transcript_config();
  if (!config) {
    LOG_WARN(engine_log, "⚠️ Failed to get transcript config: {}, defaulting to SenseVoice", config.error());
  } else {
    if (*config) settings = **config;
    LOG_INFO(engine_log, "📝 Transcript config - provider: {}, model: {}", settings.provider, settings.model);
  }

  if (settings.provider == speech_providers::sherpa) {
    LOG_INFO(engine_log, "🚀 Initializing sherpa-onnx transcription engine ({})", settings.model);
    // A file job transcribes piece after piece with the helper's model: the recording is heard
    // with it too, and the user is told, as with a whisper model.
    auto chosen =
        TRY(recording_sherpa_provider(app, services.loaded_model_in_use, settings.model, RecordingStep::engine_start));
    if (chosen.file_jobs) {
      LOG_WARN(engine_log, "A file job transcribes with helper model '{}': the recording uses it, not '{}'",
               chosen.provider->model_id(), settings.model);
      if (services.tell_model_kept) {
        auto named = named_for_user(services.language(), {chosen.provider->model_id(), settings.model, true});
        services.tell_model_kept(named.current, named.chosen);
      }
    }
    return TranscriptionEngine{nullptr, std::move(chosen.provider)};
  }
  LOG_INFO(engine_log, "🎤 Initializing Whisper transcription engine");
  auto engine = TRY(whisper::prepare_whisper_engine(services));
  return TranscriptionEngine{std::move(engine), nullptr};
}

}  // namespace tovrinax::transcription
