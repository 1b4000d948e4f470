// Speech recognition with the built-in speech models, which run in the speech helper `kestrune`.
// The provider keeps no model in this process: it asks the helper to load one ("asr.load"), keeps
// the handle it gets back and sends every chunk with it ("asr.transcribe"). A helper that lost the
// model or ended meanwhile costs one reload and one retry. One provider at a time is shared by the
// whole process (a recording, an import and a retranscription may use it at once); asking for
// another model or other hotwords replaces it and unloads the old one.
//
// Every operation here blocks on the helper; call them from blocking work, not the event loop.
#pragma once

#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
namespace sherpa {
class SherpaManager;
struct AsrCatalogEntry;
}  // namespace sherpa
namespace whisper {
class RecognitionHints;
}  // namespace whisper
}  // namespace tovrinax

namespace tovrinax::transcription {

inline constexpr std::size_t min_transcription_samples = 1600;  // 0.1 s at 16 kHz

struct TranscriptionResult {
  std::string text;
  std::optional<float> confidence;
  bool is_partial = false;
};

struct TranscriptionError {
  enum class Kind { model_not_loaded, audio_too_short, engine_failed, unsupported_language };
  Kind kind = Kind::engine_failed;
  std::uint64_t samples = 0;  // audio too short
  std::uint64_t minimum = 0;
  std::string text;  // engine failed: the reason; unsupported language: the language

  static TranscriptionError model_not_loaded() { return {Kind::model_not_loaded}; }
  static TranscriptionError audio_too_short(std::uint64_t samples, std::uint64_t minimum) {
    return {Kind::audio_too_short, samples, minimum, {}};
  }
  static TranscriptionError engine_failed(std::string reason) { return {Kind::engine_failed, 0, 0, std::move(reason)}; }
  static TranscriptionError unsupported_language(std::string language) {
    return {Kind::unsupported_language, 0, 0, std::move(language)};
  }
  bool operator==(const TranscriptionError&) const = default;
};

// "No transcription model is loaded", "Audio too short: {} samples (minimum {})", "Transcription
// engine failed: {}", "Language '{}' is not supported by this provider": in English without a
// language (for the log and the live events' "error"), else as `language` words them.
std::string format_transcription_error(const TranscriptionError& error);
std::string format_transcription_error(InterfaceLanguage language, const TranscriptionError& error);
// The reason of the failure in `language` for a sentence that says itself that transcribing failed:
// an engine's failure gives the engine's own reason, so "failed" is said once.
std::string transcription_failure_reason(InterfaceLanguage language, const TranscriptionError& error);
// What a user reads of a live piece that failed: "Transcription failed: " and that reason.
std::string transcription_failure_message(InterfaceLanguage language, const TranscriptionError& error);

using TranscriptionOutcome = std::expected<TranscriptionResult, TranscriptionError>;

// A speech recognition engine that a recording hands from its transcription task to its worker.
class SpeechProvider {
 public:
  virtual ~SpeechProvider() = default;
  // 16 kHz mono samples; `language` a language code, or none to let the engine choose.
  virtual TranscriptionOutcome transcribe(std::span<const float> samples, const std::optional<std::string>& language) = 0;
  virtual bool is_model_loaded() = 0;
  virtual std::string model_id() = 0;
  virtual std::string_view engine_name() const = 0;
};

// What the helper is told to load, fixed for a provider's life.
struct SherpaModelSpec {
  std::string model_id;
  std::filesystem::path model_dir;
  std::optional<std::string> hotwords;  // only for the engine "qwen3_asr"
  std::string engine;
  std::string provider = "cpu";  // execution provider
};

// The name the user knows a built-in speech model by, in `language`: the catalogue's label, or
// its family's name where the catalogue has none in that language; an unknown id as it is.
std::string helper_model_name(InterfaceLanguage language, std::string_view model_id);

// The model description (folder, engine, hotwords) of a catalogue entry under `models_root`, or "尚未下載辨識模型「{label}」，請到設定 →
// 錄音與轉錄 下載" (in `language`) while a file of the model is missing or of another size. `hotwords` (the
// recording preferences' text) are kept, one term a line, for "qwen3_asr" only.
std::expected<SherpaModelSpec, std::string> build_sherpa_model_spec(InterfaceLanguage language,
                                                                    const sherpa::AsrCatalogEntry& entry,
                                                                    const std::filesystem::path& models_root,
                                                                    const std::optional<std::string>& hotwords);

// The hotwords sent with a chunk: the user's lines (trimmed, empty ones skipped), then the hint's
// terms, each text once, at most 200, joined with "\n"; none when nothing is left.
std::optional<std::string> merge_asr_hotwords(const std::optional<std::string>& hotwords,
                                              const std::vector<std::string>& hint_terms);

class SherpaProvider : public SpeechProvider {
 public:
  // `hints`: the App's glossary terms and participant names, which join the hotwords of the
  // engine that takes them per chunk; none: the user's hotwords alone.
  SherpaProvider(SherpaModelSpec spec, std::shared_ptr<sherpa::SherpaManager> helper,
                 std::shared_ptr<const whisper::RecognitionHints> hints = nullptr);

  TranscriptionOutcome transcribe(std::span<const float> samples, const std::optional<std::string>& language) override;
  bool is_model_loaded() override;
  std::string model_id() override { return spec_.model_id; }
  std::string_view engine_name() const override { return "sherpa-onnx"; }

  const SherpaModelSpec& spec() const { return spec_; }
  sherpa::SherpaManager& helper() const { return *helper_; }
  const whisper::RecognitionHints* hints() const { return hints_.get(); }

 private:
  friend struct SherpaProviderAccess;

  const SherpaModelSpec spec_;
  const std::shared_ptr<sherpa::SherpaManager> helper_;
  const std::shared_ptr<const whisper::RecognitionHints> hints_;
  // Held for the whole "asr.load", so that concurrent first uses send one load.
  std::mutex lock_;
  std::optional<std::string> handle_;
};

// Makes the helper hold the provider's model unless a handle is held already; a failed load leaves
// the provider without a handle (the next call tries again) and fails with "無法載入辨識模型：{}"
// or "helper returned no handle".
std::expected<void, TranscriptionError> ensure_loaded(SherpaProvider& provider);
// The helper's handle of the provider's model, which names this one load of it; none while the
// provider holds none.
std::optional<std::string> held_model_handle(SherpaProvider& provider);
// Drops the handle and tells the helper to unload it; never fails.
void unload_provider_model(SherpaProvider& provider);
// The transcribe operation: fewer than 1600 samples are refused before any request.
TranscriptionOutcome transcribe_with_sherpa(SherpaProvider& provider, std::span<const float> samples,
                                            const std::optional<std::string>& language);

// The App's provider for a built-in model id: the one already shared when the model, the
// execution provider and the hotwords are the same, else a new one (with nothing loaded yet) that
// replaces it, the replaced one's model being unloaded. Starts the helper when it does not run.
// Fails with a text for the user.
std::expected<std::shared_ptr<SherpaProvider>, std::string> load_sherpa_asr_model(App& app, std::string_view model_id);
// Whether the helper could load the built-in model `model_id` now as far as can be told without
// starting it: a known model whose files are all in the models folder, and the helper program
// found. Fails with the text the load would fail with.
std::expected<void, std::string> check_sherpa_asr_model(App& app, std::string_view model_id);
// Puts `previous` back in the App's provider slot after a provider that replaced it could not load
// its model, and loads its model again: a model that fails to load leaves the one that worked.
void restore_sherpa_asr_model(App& app, std::shared_ptr<SherpaProvider> previous);
// Empties the App's provider slot and unloads the model of the provider that was in it.
void unload_sherpa_asr_model(App& app);
// The App's provider when the helper holds its model; none otherwise.
std::shared_ptr<SherpaProvider> loaded_sherpa_provider(App& app);

// The built-in model to use: the requested id when it is not blank (trimmed, not checked), else
// the stored transcription settings' model when their provider is "sherpa" and the model is in the
// catalogue, else "firered2-ctc-fp32".
std::string read_transcript_model_setting(App& app, const std::optional<std::string>& requested);

}  // namespace tovrinax::transcription
