#include "whisper_engine/engine_start.hpp"

#include "core/log.hpp"

namespace tovrinax::whisper {
namespace {

constexpr std::string_view target = "app_lib::audio::transcription::engine";

std::mutex slot_lock;
EngineHandle slot;

}  // namespace

std::mutex& whisper_engine_slot_lock() { return slot_lock; }
EngineHandle& whisper_engine_slot() { return slot; }

EngineHandle current_whisper_engine() {
  std::lock_guard lock(slot_lock);
  return slot;
}

std::expected<void, std::string> whisper_init(const std::optional<std::filesystem::path>& models_root) {
  std::lock_guard lock(slot_lock);
  if (slot) return {};
  auto created = new_whisper_engine(models_root);
  if (!created) return std::unexpected("Failed to initialize the speech engine: " + created.error().message);
  slot = std::move(*created);
  return {};
}

std::expected<std::string, std::string> ensure_whisper_model_loaded(const EngineStartServices& services) {
  EngineHandle engine = current_whisper_engine();
  if (!engine) return std::unexpected(std::string("Speech engine not initialized"));
  if (is_whisper_model_loaded(*engine)) {
    if (auto name = current_whisper_model_name(*engine)) {
      LOG_INFO(target, "Model already loaded: {}", *name);
      return *name;
    }
  }
  std::optional<std::string> configured;
  auto config = services.load_transcript_config();
  if (!config) {
    LOG_WARN(target, "Failed to get transcript config from API: {}", config.error());
  } else if (!*config) {
    LOG_INFO(target, "No transcript config found in API, will auto-select model");
  } else {
    const TranscriptSettings& settings = **config;
    LOG_INFO(target, "Got transcript config from API - provider: {}, model: {}", settings.provider, settings.model);
    if (settings.provider == "localWhisper" && !settings.model.empty()) {
      LOG_INFO(target, "Using user's configured model: {}", settings.model);
      configured = settings.model;
    } else {
      LOG_INFO(target, "API config uses non-local provider ({}) or empty model, will auto-select", settings.provider);
    }
  }
  auto models = discover_whisper_models(*engine);
  if (!models) return std::unexpected("Failed to discover models: " + models.error().message);
  auto available = list_available_whisper_models(*models);
  if (available.empty())
    return std::unexpected(std::string("No speech models are available. Please download a model to enable transcription."));
  std::string chosen = available.front()->name;
  if (configured) {
    bool found = false;
    for (const WhisperModelInfo* info : available) found = found || info->name == *configured;
    if (found) {
      LOG_INFO(target, "Loading user's configured model: {}", *configured);
      chosen = *configured;
    } else {
      LOG_WARN(target, "Configured model '{}' not found, falling back to first available: {}", *configured, chosen);
    }
  } else {
    LOG_INFO(target, "No configured model, loading first available: {}", chosen);
  }
  if (auto loaded = load_whisper_model(*engine, chosen); !loaded)
    return std::unexpected("Failed to load model " + chosen + ": " + loaded.error().message);
  return chosen;
}

std::expected<void, std::string> init_local_transcription_engine(const EngineStartServices& services) {
  std::string provider = "sherpa", model = "sensevoice-int8";
  auto config = services.load_transcript_config();
  if (!config) {
    LOG_WARN(target, "⚠️ Failed to get transcript config: {}, defaulting to SenseVoice", config.error());
  } else if (!*config) {
    LOG_INFO(target, "📝 No transcript config found, defaulting to SenseVoice");
  } else {
    provider = (*config)->provider;
    model = (*config)->model;
    LOG_INFO(target, "📝 Found transcript config - provider: {}, model: {}", provider, model);
  }

  if (provider == "sherpa") {
    LOG_INFO(target, "🔍 Validating sherpa-onnx model '{}'...", model);
    if (auto ready = services.ensure_sherpa_model(model); !ready) return std::unexpected(ready.error());
    LOG_INFO(target, "✅ sherpa-onnx model '{}' is loaded", model);
    return {};
  }
  if (provider != "localWhisper") {
    LOG_WARN(target, "❌ Unsupported transcription provider for local recording: {}", provider);
    return std::unexpected("Provider '" + provider +
                           "' is not supported for local transcription. Please select 'localWhisper' or 'sherpa'.");
  }

  LOG_INFO(target, "🔍 Validating Whisper model...");
  if (auto created = whisper_init(services.models_root()); !created) {
    LOG_WARN(target, "❌ Failed to initialize Whisper engine: {}", created.error());
    return std::unexpected("Failed to initialize speech recognition: " + created.error());
  }
  auto name = ensure_whisper_model_loaded(services);
  if (!name) {
    LOG_WARN(target, "❌ Whisper model validation failed: {}", name.error());
    return std::unexpected(name.error());
  }
  LOG_INFO(target, "✅ Whisper model validation successful: {} is ready", *name);
  return {};
}

}  // namespace tovrinax::whisper
