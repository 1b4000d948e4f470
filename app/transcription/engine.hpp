// The speech engine of one recording, chosen once from the transcription settings when the
// recording's transcription starts: the speech helper's provider for the provider "sherpa", the
// whisper engine with a loaded model for anything else. It never falls back from one kind to the
// other.
#pragma once

#include "transcription/sherpa_provider.hpp"
#include "whisper_engine/engine_start.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}
namespace tovrinax::audio {
struct HelperModelClaim;
}

namespace tovrinax::transcription {

// Exactly one of the two is set; both are shared with whoever else uses the engine.
struct TranscriptionEngine {
  whisper::EngineHandle whisper;
  std::shared_ptr<SpeechProvider> provider;
};

// Blocks while the helper loads its model or the whisper engine loads one; the error is a text for
// the "transcription-error" event. `services` give the stored configuration and the models root.
std::expected<TranscriptionEngine, std::string> initialize_transcription_engine(
    App& app, const whisper::EngineStartServices& services);

// The helper's provider for `model_id` with its model loaded in the helper: the recording start's
// check of the "sherpa" choice and the first half of the engine start above.
std::expected<std::shared_ptr<SherpaProvider>, std::string> ready_sherpa_provider(App& app, const std::string& model_id);

// The helper's provider a recording is heard with, its model loaded, and whether it is a file
// job's (an import's, a retranscription's) rather than `model_id`, the recording's own: the one a
// file job transcribes with now (the recording keeps it rather than unload it under the job), or
// the one a job that decodes its file has chosen and not loaded yet, loaded here. When that one
// will not load, the recording is heard with its own, and the job's claim is told why.
struct RecordingHelperModel {
  std::shared_ptr<SherpaProvider> provider;
  bool file_jobs = false;
};
// The two steps of a recording's start that choose its provider: its check of the model, and its
// engine start right after. Each try of a job's model that will not load takes the recording's
// own out of the helper and loads it again: the check tries it (it may load since an earlier
// recording met it), the engine start not again while the load the check made holds the helper.
enum class RecordingStep { check, engine_start };
std::expected<RecordingHelperModel, std::string> recording_sherpa_provider(App& app,
                                                                          const std::function<bool()>& file_job_running,
                                                                          const std::string& model_id,
                                                                          RecordingStep step);

// Why the model of `claim` would not load when a recording's start loaded it, in the interface
// language of now; none unless that start's own load still holds the helper.
std::optional<std::string> helper_model_load_failure_told(App& app, const audio::HelperModelClaim& claim);

// Two models that a refusal or a notice names, the one in use and the one asked for: whisper
// models by their names, the speech helper's by the names the user knows them by.
struct ModelPair {
  std::string current;
  std::string chosen;
  bool helper = false;
};

// The pair as the user reads it in `language`. Two helper models of one family share its name in
// most languages: each is then told apart by its id.
ModelPair named_for_user(InterfaceLanguage language, ModelPair models);

// The refusal of loading `models.chosen` while `models.current` transcribes a recording or a file:
// the sentence of `key` (its values "model" and "chosen") in `language`, and a warning under
// `log_target` with the models' ids.
std::unexpected<std::string> refused_model_change(InterfaceLanguage language, std::string_view log_target,
                                                  std::string_view key, const ModelPair& models);

// A whisper run's failure as the live and the file runs tell it: a run refused for audio too short
// is the short chunk the speech helper reports too, any other failure the engine's reason.
TranscriptionError whisper_run_failure(const whisper::EngineError& error);

}  // namespace tovrinax::transcription
