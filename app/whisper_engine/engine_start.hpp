// Getting the local speech engine ready before a recording starts: the engine the transcription
// configuration names ("localWhisper": the whisper engine with a loaded model; "sherpa": the
// speech helper's provider), made to exist and hold a loaded model. Keeps no state of its own.
#pragma once

#include "text/ui_language.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::whisper {

// An App's whisper engine: empty until something creates it.
struct WhisperEngineSlot {
  static constexpr std::string_view state_name = "WhisperEngineSlot";
  std::mutex lock;
  EngineHandle engine;  // use under the lock
  EngineHandle current();  // lock, copy the handle, unlock
};
// The App's slot, made on first use.
std::shared_ptr<WhisperEngineSlot> whisper_engine_slot(App& app);
EngineHandle current_whisper_engine(App& app);

// Fills the empty slot with an engine on `models_root` (none: the engine's own default folder)
// that reads `machine`; an engine already there is kept. Creations never overlap: each runs under
// the slot's lock. Fails with "Failed to initialize the speech engine: {}" and leaves the slot empty.
std::expected<void, std::string> whisper_init(WhisperEngineSlot& slot, const std::optional<std::filesystem::path>& models_root,
                                              MachineServices machine);

struct TranscriptSettings {
  std::string provider;
  std::string model;
};

// What the start asks of its neighbours. The recording start fills them from the application:
// the stored configuration (none when the database holds none), the speech helper's provider
// (its error text is the start's error), the models root and the machine an engine made on the way
// reads, the slot of the engine (the App's; a slot of its own when none is given), and the
// interface language the start's refusals are worded in.
struct EngineStartServices {
  std::function<std::expected<std::optional<TranscriptSettings>, std::string>()> load_transcript_config;
  std::function<std::expected<void, std::string>(const std::string& model_id)> ensure_sherpa_model;
  std::function<std::optional<std::filesystem::path>()> models_root;
  MachineServices machine = default_machine_services();
  std::shared_ptr<WhisperEngineSlot> engine_slot = std::make_shared<WhisperEngineSlot>();
  std::function<InterfaceLanguage()> language = [] { return InterfaceLanguage::en; };
  // Whether a file job (an import, a retranscription) transcribes with the engine's loaded model
  // now; none: never. Such a model is not replaced under it.
  std::function<bool()> loaded_model_in_use;
  // Tells the user that the recording is transcribed with `kept`, the file job's model, rather
  // than with `configured`; none: the log alone says so.
  std::function<void(const std::string& kept, const std::string& configured)> tell_model_kept;
};

std::expected<void, std::string> init_local_transcription_engine(const EngineStartServices& services);

// The name of the model now loaded in the slot's engine: the one already loaded, else the
// configured whisper model when it is Available, else the first Available one.
std::expected<std::string, std::string> ensure_whisper_model_loaded(const EngineStartServices& services);

// The whisper engine of a recording's transcription: the slot's engine with a model loaded. A
// loaded model is kept unless the configuration names another whisper model that no file job is
// transcribing with; otherwise the configured model is loaded, or, when it is not among the
// discovered ones, the first available.
// The configuration is read afresh at each step that needs it. A model unloaded on the way stays
// unloaded when a later step fails.
std::expected<EngineHandle, std::string> prepare_whisper_engine(const EngineStartServices& services);

}  // namespace tovrinax::whisper
