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

std::shared_ptr<SherpaProvider> file_job_sherpa_provider(App& app, const std::function<bool()>& file_job_running,
                                                         const std::string& model_id) {
  // A job that chose its model and decodes its file has not loaded it yet: the recording loads it.
  if (auto claimed = audio::file_job_helper_model(app)) {
    if (*claimed == model_id) return nullptr;
    auto provider = ready_sherpa_provider(app, *claimed);
    if (provider) return *provider;
    LOG_WARN(engine_log, "The model '{}' a file job chose could not be loaded for the recording: {}", *claimed,
             provider.error());
    audio::note_helper_model_load_failure(app, *claimed, provider.error());
    return nullptr;
  }
  if (!file_job_running || !file_job_running()) return nullptr;
  auto held = loaded_sherpa_provider(app);
  return held && held->model_id() != model_id ? held : nullptr;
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
    if (auto held = file_job_sherpa_provider(app, services.loaded_model_in_use, settings.model)) {
      LOG_WARN(engine_log, "A file job transcribes with helper model '{}': the recording uses it, not '{}'", held->model_id(),
               settings.model);
      if (services.tell_model_kept) {
        auto named = named_for_user(services.language(), {held->model_id(), settings.model, true});
        services.tell_model_kept(named.current, named.chosen);
      }
      return TranscriptionEngine{nullptr, std::move(held)};
    }
    auto provider = TRY(ready_sherpa_provider(app, settings.model));
    return TranscriptionEngine{nullptr, std::move(provider)};
  }
  LOG_INFO(engine_log, "🎤 Initializing Whisper transcription engine");
  auto engine = TRY(whisper::prepare_whisper_engine(services));
  return TranscriptionEngine{std::move(engine), nullptr};
}

}  // namespace tovrinax::transcription
