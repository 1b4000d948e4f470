#include "transcription/engine.hpp"

#include "core/log.hpp"
#include "records/caught.hpp"
#include "records/speech_providers.hpp"

namespace tovrinax::transcription {
namespace {

constexpr std::string_view engine_log = "app_lib::audio::transcription::engine";

}  // namespace

TranscriptionError whisper_run_failure(const whisper::EngineError& error) {
  if (error.short_audio) return TranscriptionError::audio_too_short(*error.short_audio, whisper::min_whisper_samples);
  return TranscriptionError::engine_failed(error.message);
}

std::expected<std::shared_ptr<SherpaProvider>, std::string> ready_sherpa_provider(App& app, const std::string& model_id) {
  auto provider = load_sherpa_asr_model(app, model_id);
  if (!provider) return std::unexpected(provider.error());
  if (auto loaded = ensure_loaded(**provider); !loaded)
    return std::unexpected(format_transcription_error(interface_language(app), loaded.error()));
  return *provider;
}

std::shared_ptr<SherpaProvider> file_job_sherpa_provider(App& app, const std::function<bool()>& file_job_running,
                                                         const std::string& model_id) {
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
      if (services.tell_model_kept) services.tell_model_kept(held->model_id(), settings.model);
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
