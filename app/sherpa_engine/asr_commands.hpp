// The commands of the built-in speech models: the recognition settings (device and hotwords), the
// catalogue listing with what is installed, and the download of a model file by file.
#pragma once

#include "core/event_names.hpp"
#include "net/net_mode.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
class CommandTable;
}  // namespace tovrinax

namespace tovrinax::audio {
struct RecordingPreferences;
}

namespace tovrinax::sherpa {

// The speech-model downloads of an App (its state holds them): one at a time, ASR_DOWNLOAD_BUSY
// being true while `asr_download_model` fetches files.
struct AsrDownloads {
  std::atomic<bool> ASR_DOWNLOAD_BUSY{false};
};
// The App's downloads, made on first use.
AsrDownloads& asr_downloads(App& app);

// "cuda" and "gpu" give "cuda", "cpu" stays, anything else (after trimming) gives "auto".
std::string normalize_asr_device(std::string_view text);
// One term a line: lines trimmed (Unicode white space), empty ones dropped, joined with "\n";
// none when nothing is left.
std::optional<std::string> normalize_hotwords(const std::optional<std::string>& text);

// What a settings change releases in the engines that hold a model: the helper speech provider's
// loaded model, and the whisper engine's model after a switch between CPU and GPU.
// `gpu_transcription_helper` tells whether the GPU transcription helper program is present. The
// engines live above this room: start-up places one in the App's state; without it, or with a slot
// left empty, nothing is loaded there.
struct AsrModelHolders {
  std::function<void()> unload_sherpa_asr_model;
  std::function<void()> unload_whisper_model;
  std::function<bool()> gpu_transcription_helper;
};

// The start-up value of the App's CPU-only choice (`whisper::SpeechDeviceChoice::ASR_FORCE_CPU`)
// from the stored preferences; left as it is when they cannot be loaded.
void apply_stored_asr_device(App& app);
void apply_stored_asr_device(App& app, const audio::RecordingPreferences& preferences);

// `asr_catalog_status`'s answer for a models root (none: not set). A model is "downloadable" when
// what it lacks can be downloaded: this build offers it (see `download_asr_model`) and every
// missing file can be checked.
struct AsrCatalogModel {
  std::string id;
  std::string label;
  std::string hint;
  std::string engine;
  bool int8 = false;
  bool installed = false;
  bool downloadable = false;
  std::uint64_t size_bytes = 0;
  std::string dir;
};

constexpr auto record_layout(std::type_identity<AsrCatalogModel>) {
  using M = AsrCatalogModel;
  return record<M>("AsrCatalogModel", field<&M::id>("id"), field<&M::label>("label"), field<&M::hint>("hint"),
                   field<&M::engine>("engine"), field<&M::int8>("int8"), field<&M::installed>("installed"),
                   field<&M::downloadable>("downloadable"), field<&M::size_bytes>("sizeBytes"), field<&M::dir>("dir"));
}

struct AsrCatalogStatus {
  bool helper_available = false;
  std::vector<AsrCatalogModel> models;
  std::optional<std::string> models_root;
};

constexpr auto record_layout(std::type_identity<AsrCatalogStatus>) {
  using S = AsrCatalogStatus;
  return record<S>("AsrCatalogStatus", field<&S::helper_available>("helperAvailable"), field<&S::models>("models"),
                   field<&S::models_root>("modelsRoot"));
}

AsrCatalogStatus asr_catalog_status(const std::optional<std::filesystem::path>& models_root, bool release_candidate);
// Whether this build downloads the model: outside a release candidate only "sensevoice-int8".
bool asr_download_offered(std::string_view id, bool release_candidate);
// `asr_parakeet_notice_take` for a data folder.
bool take_parakeet_notice(const std::filesystem::path& data_dir);

// One file's bytes received of its size, and the model's of all its files: "asr-model-download".
struct AsrDownloadProgress {
  std::string id;
  std::string file;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
};
constexpr auto record_layout(std::type_identity<AsrDownloadProgress>) {
  using A = AsrDownloadProgress;
  return record<A>("AsrDownloadProgress", field<&A::id>("id"), field<&A::file>("file"),
                   field<&A::downloaded>("downloaded"), field<&A::total>("total"), field<&A::done_bytes>("doneBytes"),
                   field<&A::total_bytes>("totalBytes"));
}

// Downloads every missing file of model `id` under `models_root`; `emit` hears each progress
// payload; outside a release candidate only "sensevoice-int8" is offered. None on success, else
// the error text in `language`, with the kind of failure before it where it has one; a file this
// version does not offer fails as `FailureKind::not_offered` ("notOffered|" and the reason), by
// which the pages know that trying again cannot help.
using DownloadEmitter = std::function<void(const AsrDownloadProgress& progress)>;
std::optional<std::string> download_asr_model(InterfaceLanguage language, const net::NetModeHandle& mode, AsrDownloads& downloads,
                                              std::string_view id, const std::optional<std::filesystem::path>& models_root,
                                              bool release_candidate, const DownloadEmitter& emit);

// The download itself, once the model is admitted: refused while another of `downloads` runs.
struct AsrCatalogEntry;
std::optional<std::string> download_asr_entry(InterfaceLanguage language, const net::NetModeHandle& mode, AsrDownloads& downloads,
                                              const AsrCatalogEntry& entry, const std::filesystem::path& models_root,
                                              const DownloadEmitter& emit);

void register_asr_commands(CommandTable& table);

}  // namespace tovrinax::sherpa

namespace tovrinax {
template <> struct EventPayload<"asr-model-download"> : Carries<sherpa::AsrDownloadProgress> {};
}  // namespace tovrinax
