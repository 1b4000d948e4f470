// Whisper model files fetched from the model hub into the engine's models folder: one download
// per model at a time, whole-percent progress into the model table, the pinned digest, header and
// size checks, and the removal of whatever a failed or cancelled download wrote.
#pragma once

#include "whisper_engine/whisper_engine.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::whisper {

// The hub address of a catalogue model's file (each repository at a fixed revision); none for
// any other id.
std::optional<std::string> whisper_model_download_url(std::string_view model_id);

}  // namespace tovrinax::whisper
