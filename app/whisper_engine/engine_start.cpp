/*
 * Brings up the speech engine and makes sure a model is loaded before transcription starts. One
 * engine handle lives in a slot kept in the app state; whisper_init fills it under the slot's
 * lock, and the other functions take a copy of the handle through current().
 * init_local_transcription_engine picks sherpa or Whisper from the stored config and readies that
 * one, while prepare_whisper_engine returns a Whisper engine whose model is checked against the
 * config, reloading when they differ. The engine has to exist before a model can be found or
 * loaded, so creation comes first on both paths. Failures travel back as strings in std::expected.
 */
#include "whisper_engine/engine_start.hpp"

#include "core/app.hpp"
#include "core/log.hpp"
#include "records/caught.hpp"
#include "records/speech_providers.hpp"
#include "text/messages.hpp"

#include <algorithm>
#include <variant>

namespace tovrinax::whisper {
namespace {

constexpr std::string_view engine_start_log = "app_lib::audio::transcription::engine";

// A model that would not load, as the user reads it: named, with the next step; the engine's own
// words go to the log.
std::string load_failure(const EngineStartServices& services, const std::string& model, const EngineError& error) {
  LOG_ERROR(engine_start_log, "Failed to load model '{}': {}", model, error.full());
  return model_load_failure(services.language(), model, error);
}

}  // namespace

// Hands back a copy of the handle made under the lock, so the caller works with the engine after
// the lock is released. The handle is null until whisper_init has succeeded, so callers test it
// before use.
EngineHandle WhisperEngineSlot::current() {
  std::lock_guard hold(lock);
  return engine;
}

// The slot is made on first request and kept in the app state, so later callers share the same
// engine.
std::shared_ptr<WhisperEngineSlot> whisper_engine_slot(App& app) { return app.state().get_or_make<WhisperEngineSlot>(); }

EngineHandle current_whisper_engine(App& app) { return whisper_engine_slot(app)->current(); }

// Creates the engine at most once: a filled slot returns success at once, and models_root and
// machine are then ignored. On failure the slot stays empty, so a later call tries again.
std::expected<void, std::string> whisper_init(WhisperEngineSlot& slot, const std::optional<std::filesystem::path>& models_root,
                                              MachineServices machine) {
  // Held across the creation as well as the check, so two threads starting together cannot both
  // build an engine; the second waits and finds the slot filled. The code below reads slot.engine
  // directly because current() would take the same lock again.
  std::lock_guard lock(slot.lock);
  if (slot.engine) return {};
  auto created = new_whisper_engine(models_root, std::move(machine));
  if (!created) return std::unexpected("Failed to initialize the speech engine: " + created.error().message);
  slot.engine = std::move(*created);
  return {};
}

// Returns the name of the model that is ready, loading one if needed. It does not create the
// engine, so whisper_init must have run first. A model already loaded is accepted whatever the
// config says; matching it to the config is left to prepare_whisper_engine.
std::expected<std::string, std::string> ensure_whisper_model_loaded(const EngineStartServices& services) {
  EngineHandle engine = services.engine_slot->current();
  if (!engine) return std::unexpected(lookup_message(services.language(), "asr.engineNotReady"));
  if (is_whisper_model_loaded(*engine)) {
    // A loaded model that reports no name falls through to the normal choice and load below.
    if (auto name = current_whisper_model_name(*engine)) {
      LOG_INFO(engine_start_log, "Model already loaded: {}", *name);
      return *name;
    }
  }
  std::optional<std::string> configured;
  // The result has two layers: an error means the config could not be read, an empty optional
  // means nothing is stored. Neither stops the load here; both leave configured empty, and the
  // first available model is taken.
  auto config = services.load_transcript_config();
  if (!config) {
    LOG_WARN(engine_start_log, "Failed to get transcript config from API: {}", config.error());
  } else if (!*config) {
    LOG_INFO(engine_start_log, "No transcript config found in API, will auto-select model");
  } else {
    const TranscriptSettings& settings = **config;
    LOG_INFO(engine_start_log, "Got transcript config from API - provider: {}, model: {}", settings.provider, settings.model);
    if (settings.provider == speech_providers::local_whisper && !settings.model.empty()) {
      LOG_INFO(engine_start_log, "Using user's configured model: {}", settings.model);
      configured = settings.model;
    } else {
      LOG_INFO(engine_start_log, "API config uses non-local provider ({}) or empty model, will auto-select", settings.provider);
    }
  }
  auto models = discover_whisper_models(*engine);
  if (!models) return std::unexpected("Failed to discover models: " + models.error().message);
  // The entries are pointers to model infos rather than copies, so models must stay alive and
  // unchanged while they are read.
  auto available = list_available_whisper_models(*models);
  if (available.empty()) return std::unexpected(lookup_message(services.language(), "asr.noSpeechModels"));
  // Start from the first available model and replace it only if the configured one is also
  // available. With "base" and "small" available, a configured "small" loads "small", while a
  // configured "medium" loads "base" with a warning.
  std::string chosen = available.front()->name;
  if (configured) {
    bool found = false;
    for (const WhisperModelInfo* info : available) found = found || info->name == *configured;
    if (found) {
      LOG_INFO(engine_start_log, "Loading user's configured model: {}", *configured);
      chosen = *configured;
    } else {
      LOG_WARN(engine_start_log, "Configured model '{}' not found, falling back to first available: {}", *configured, chosen);
    }
  } else {
    LOG_INFO(engine_start_log, "No configured model, loading first available: {}", chosen);
  }
  if (auto loaded = load_whisper_model(*engine, chosen); !loaded) return std::unexpected(load_failure(services, chosen, loaded.error()));
  return chosen;
}

std::expected<void, std::string> init_local_transcription_engine(const EngineStartServices& services) {
  // These defaults stand both when the config cannot be read and when none is stored, so a fresh
  // setup goes to the sherpa branch and never creates a Whisper engine here.
  std::string provider(speech_providers::sherpa), model = "sensevoice-int8";
  auto config = services.load_transcript_config();
  if (!config) {
    LOG_WARN(engine_start_log, "⚠️ Failed to get transcript config: {}, defaulting to SenseVoice", config.error());
  } else if (!*config) {
    LOG_INFO(engine_start_log, "📝 No transcript config found, defaulting to SenseVoice");
  } else {
    provider = (*config)->provider;
    model = (*config)->model;
    LOG_INFO(engine_start_log, "📝 Found transcript config - provider: {}, model: {}", provider, model);
  }

  if (provider == speech_providers::sherpa) {
    LOG_INFO(engine_start_log, "🔍 Validating sherpa-onnx model '{}'...", model);
    TRY(services.ensure_sherpa_model(model));
    LOG_INFO(engine_start_log, "✅ sherpa-onnx model '{}' is loaded", model);
    return {};
  }
  if (provider != speech_providers::local_whisper) {
    LOG_WARN(engine_start_log, "❌ Unsupported transcription provider for local recording: {}", provider);
    // A transcription service an earlier version kept: the user chooses one of the speech models
    // the settings page offers, which never names the stored names.
    return std::unexpected(lookup_message(services.language(), "asr.engineNotLocal"));
  }

  LOG_INFO(engine_start_log, "🔍 Validating Whisper model...");
  // Must come before ensure_whisper_model_loaded, which reports an error when the slot is empty.
  // Repeating it is cheap, since a filled slot returns straight away.
  if (auto created = whisper_init(*services.engine_slot, services.models_root(), services.machine); !created) {
    LOG_WARN(engine_start_log, "❌ Failed to initialize Whisper engine: {}", created.error());
    return std::unexpected("Failed to initialize speech recognition: " + created.error());
  }
  auto name = ensure_whisper_model_loaded(services);
  if (!name) {
    LOG_WARN(engine_start_log, "❌ Whisper model validation failed: {}", name.error());
    return std::unexpected(name.error());
  }
  LOG_INFO(engine_start_log, "✅ Whisper model validation successful: {} is ready", *name);
  return {};
}

namespace {

// Formats names for the log: "base" and "small" give ["base", "small"], and an empty list gives
// []. Names are not escaped.
std::string quoted_name_list(const std::vector<WhisperModelInfo>& models) {
  std::string text = "[";
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + models[i].name + "\"";
  }
  return text + "]";
}

// Loads the model the config names and returns the engine holding it. It is stricter than
// ensure_whisper_model_loaded: a provider other than local Whisper is an error, and so is a known
// model whose file is not ready.
std::expected<EngineHandle, std::string> load_chosen_model(const EngineStartServices& services) {
  LOG_INFO(engine_start_log, "Initializing Whisper engine");
  TRY(whisper_init(*services.engine_slot, services.models_root(), services.machine));
  EngineHandle engine = services.engine_slot->current();
  if (!engine) return std::unexpected(std::string("Failed to get initialized engine"));

  std::string model;
  auto config = services.load_transcript_config();
  // An unreadable config means the Whisper model "small" here, whereas a missing config means the
  // sherpa default and so ends in the provider error below.
  if (!config) {
    LOG_WARN(engine_start_log, "Failed to get transcript config from API: {}, falling back to 'small'", config.error());
    model = "small";
  } else {
    // Nothing stored reads as the default configuration, the helper's provider.
    TranscriptSettings settings = config->value_or(TranscriptSettings{std::string(speech_providers::sherpa), "sensevoice-int8"});
    LOG_INFO(engine_start_log, "Got transcript config from API - provider: {}, model: {}", settings.provider, settings.model);
    if (settings.provider != speech_providers::local_whisper)
      return std::unexpected("Cannot initialize the speech engine: Config uses '" + settings.provider +
                             "' provider. This is a bug in the transcription task initialization.");
    LOG_INFO(engine_start_log, "Using model from API config: {}", settings.model);
    model = settings.model;
  }
  LOG_INFO(engine_start_log, "Selected model to load: {}", model);

  auto models = discover_whisper_models(*engine);
  if (!models) return std::unexpected("Failed to discover models: " + models.error().message);
  LOG_INFO(engine_start_log, "Discovered {} models", models->size());
  for (const WhisperModelInfo& info : *models)
    LOG_INFO(engine_start_log, "Model: {} - Status: {} - Path: {}", info.name, format_model_file_status(info.status),
             path_text(info.path));

  auto found = std::find_if(models->begin(), models->end(), [&](const WhisperModelInfo& info) { return info.name == model; });
  // A model that discovery lists but that is not available ends in a message about its state, not
  // in a silent switch to another model. The fallback further down is only for names discovery
  // does not list.
  if (found != models->end()) {
    const WhisperModelStatus& status = found->status;
    if (std::holds_alternative<ModelAvailable>(status)) {
      LOG_INFO(engine_start_log, "Loading model: {}", model);
      if (auto loaded = load_whisper_model(*engine, model); !loaded) return std::unexpected(load_failure(services, model, loaded.error()));
      LOG_INFO(engine_start_log, "✅ Model '{}' loaded successfully", model);
      return engine;
    }
    const auto language = services.language();
    if (std::holds_alternative<ModelMissing>(status))
      return std::unexpected(lookup_message(language, "asr.whisperNotDownloaded", {{"model", model}}));
    // The cast drops any fraction, so a progress of 42.7 would be shown as 42.
    if (const auto* downloading = std::get_if<ModelDownloading>(&status))
      return std::unexpected(lookup_message(
          language, "asr.whisperDownloading",
          {{"model", model}, {"percent", std::to_string(static_cast<unsigned>(downloading->progress))}}));
    if (const auto* failed = std::get_if<ModelErrorStatus>(&status))
      return std::unexpected(lookup_message(language, "asr.whisperFailed", {{"model", model}, {"error", failed->text}}));
    if (std::holds_alternative<ModelCopying>(status))
      return std::unexpected(lookup_message(language, "asr.whisperCopying", {{"model", model}}));
    // Reached by whichever status none of the checks above matched, so a new status added to the
    // variant would be reported as damaged until it gets its own branch.
    return std::unexpected(lookup_message(language, "asr.whisperDamaged", {{"model", model}}));
  }

  LOG_INFO(engine_start_log, "Model '{}' not found in discovered models. Available models: {}", model, quoted_name_list(*models));
  // An empty configured name also lands here when no listed model has an empty name, so it ends up
  // with the first available model.
  auto available = list_available_whisper_models(*models);
  if (available.empty()) return std::unexpected(lookup_message(services.language(), "asr.whisperNoneOther", {{"model", model}}));
  const std::string& fallback = available.front()->name;
  LOG_WARN(engine_start_log, "Model '{}' not found, falling back to available model: '{}'", model, fallback);
  if (auto loaded = load_whisper_model(*engine, fallback); !loaded)
    return std::unexpected(load_failure(services, fallback, loaded.error()));
  LOG_INFO(engine_start_log, "✅ Fallback model '{}' loaded successfully", fallback);
  return engine;
}

}  // namespace

// Returns an engine with a model loaded, reusing the loaded one where possible. The loaded model
// is kept if the config cannot be read, names no Whisper model, or names the same one; otherwise
// it is swapped, unless a file job is using it.
std::expected<EngineHandle, std::string> prepare_whisper_engine(const EngineStartServices& services) {
  EngineHandle engine = services.engine_slot->current();
  if (engine && is_whisper_model_loaded(*engine)) {
    // If the engine gives no name, "unknown" stands in; it will not equal an ordinary saved name,
    // so a configured model is then loaded afresh.
    std::string current = current_whisper_model_name(*engine).value_or("unknown");
    std::optional<std::string> saved;
    auto config = services.load_transcript_config();
    if (!config) {
      LOG_WARN(engine_start_log, "⚠️ Failed to get transcript config: {}", config.error());
    } else {
      TranscriptSettings settings = config->value_or(TranscriptSettings{std::string(speech_providers::sherpa), "sensevoice-int8"});
      LOG_INFO(engine_start_log, "📝 Saved transcript config - provider: {}, model: {}", settings.provider, settings.model);
      if (settings.provider == speech_providers::local_whisper && !settings.model.empty()) saved = settings.model;
    }
    if (!saved) {
      LOG_INFO(engine_start_log, "✅ No specific model configured, using currently loaded model: '{}'", current);
      return engine;
    }
    if (*saved == current) {
      LOG_INFO(engine_start_log, "✅ Loaded model '{}' matches saved config, reusing", current);
      return engine;
    }
    // A file job transcribes piece after piece with the loaded model: another one loaded under it
    // would fail its next pieces or hear them with the recording's model. The recording is heard
    // with the file job's model, and the user is told.
    if (services.loaded_model_in_use && services.loaded_model_in_use()) {
      LOG_WARN(engine_start_log, "A file job transcribes with Whisper model '{}': the recording uses it, not '{}'", current,
               *saved);
      if (services.tell_model_kept) services.tell_model_kept(current, *saved);
      return engine;
    }
    LOG_INFO(engine_start_log, "🔄 Loaded model '{}' doesn't match saved config '{}', reloading correct model...", current, *saved);
    // The old model goes before the new one is loaded, so if load_chosen_model then fails the
    // engine is left with no model, and the next call takes the branch below.
    unload_whisper_model(*engine);
    LOG_INFO(engine_start_log, "📉 Unloaded incorrect model '{}'", current);
  } else if (engine) {
    LOG_INFO(engine_start_log, "🔄 Whisper engine exists but no model loaded, will load model from config");
  }
  // Serves three cases: no engine yet, an engine without a model, and a model just unloaded. The
  // config is read again in there, so a change saved in between decides which model is loaded.
  return load_chosen_model(services);
}

}  // namespace tovrinax::whisper
