// Whisper model files fetched from the model hub into the engine's models folder: one download
// per model at a time, whole-percent progress into the model table, the pinned digest, header and
// size checks, and the removal of whatever a failed or cancelled download wrote. The file is written
// as "<name>.part" beside the model and renamed once it passed, so a model file already in place
// stays untouched by a download that does not finish.
#pragma once

#include "net/net_mode.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrinax::whisper {

// The hub address of a catalogue model's file (each repository at a fixed revision); none for
// any other id.
std::optional<std::string> whisper_model_download_url(std::string_view model_id);

// Whether the model's file is offered for download: it has an address and a pinned digest.
bool whisper_model_downloadable(std::string_view model_id);

inline constexpr std::string_view download_cancelled_text = "Download cancelled by user";
inline constexpr std::string_view whisper_download_user_agent = "Tovrinax/2.1.9";

// One running download, shared by the registry and the download itself.
struct WhisperDownloadHandle {
  std::stop_source cancel;
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;       // set as the download's very last step
  bool abandoned = false;  // the download ended without setting `done`
};

// Fetches the model's file into the models folder. Progress gets whole percentages. A cancelled
// download ends with an error whose `cancelled_download` is set. The file is fetched whole from its
// first byte: a connection that drops ends the download, and what arrived is removed. A failure's
// text carries its kind ("connectionLost|…", "digestMismatch|hash_mismatch|<file>").
// Its requests go out while `mode` is online.
EngineResult<void> download_whisper_model(const net::NetModeHandle& mode, WhisperEngine& engine,
                                          const std::string& model_id,
                                          std::function<void(std::uint8_t)> progress = {});

// "cancelled" once the download has cleaned up (or when none ran), "pending" when its clean-up
// did not finish within 5 s.
std::expected<std::string, std::string> cancel_whisper_download(WhisperEngine& engine, const std::string& model_id);

}  // namespace tovrinax::whisper
