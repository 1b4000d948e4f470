// The commands through which the pages (and any other caller of the command interface) reach the
// whisper engine: creating the shared engine, listing the catalogue with each model's state,
// loading a model, transcribing a block of samples, downloading, cancelling and deleting model
// files, and opening the models folder. Each command takes the engine from the App's slot
// (lock, copy the handle, unlock) and runs the engine's blocking work on the blocking pool.
#pragma once

#include "whisper_engine/whisper_engine.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::models {
class ModelsRoot;
}

namespace tovrinax::whisper {

struct WhisperEngineSlot;

void register_whisper_commands(CommandTable& table);

// Whether `whisper_load_model` may put `chosen` in place of the loaded model now; placed in the
// App's state by the program's wiring, which knows the recordings and the file jobs. It answers
// the refusal to tell the caller, or what keeps a recording's or a file job's start waiting until
// the load is done, so that none starts between the check and the load. None placed: any load.
struct ModelReplacement {
  std::function<std::expected<std::shared_ptr<void>, std::string>(const std::string& chosen)> claim;
};

// The 17 catalogue models with a status from the files alone (Available from 1 MiB on, else
// Missing; nothing is opened), for the listing while no engine exists. Fails with "Models
// directory not initialized" without a models root.
std::expected<std::vector<WhisperModelInfo>, std::string> scan_whisper_models_directory(
    const std::optional<std::filesystem::path>& root);

// Rebuilds the slot's engine on the models root after the user moved it; an empty slot stays
// empty. When the new engine cannot be created the slot is emptied. The root is read under the
// slot's lock, so of two moves close together the engine ends on the later one, whichever
// notice comes last.
void rescan_whisper_models_root(WhisperEngineSlot& engines, const models::ModelsRoot& root);

// The downloader's progress callback: logs the percent and emits "model-download-progress". A
// failed emission is only logged.
void report_whisper_download_progress(App& app, const std::string& model_name, std::uint8_t progress);

// Removes the file of a model that the model table holds as Corrupted or Available and marks it
// Missing; answers the success text.
std::expected<std::string, std::string> delete_whisper_model(WhisperEngine& engine, const std::string& model_name);

}  // namespace tovrinax::whisper
