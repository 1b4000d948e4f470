// One speaker analysis of a saved meeting, from the job slot of `DiarizationState` to its end
// event: the meeting's facts, the speaker models, the prepared audio, the "diarize" request under
// its time limit, the stored result and the voiceprint matching.
#pragma once

#include "core/event_names.hpp"
#include "database/sqlite/pool.hpp"
#include "diarization/diarization_state.hpp"
#include "net/net_mode.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "sherpa_engine/sherpa_engine.hpp"
#include "speakers/analysis_records.hpp"
#include "text/ui_language.hpp"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::audio {
class FfmpegLocation;
}

namespace tovrinax::speakers {

// Catalogue keys of the two endings the job gives itself.
inline constexpr const char* cancelled_key = "speakers.cancelled";
inline constexpr const char* timed_out_key = "speakers.timedOut";

// ---- the speaker models ----

struct SpeakerModelSpec {
  std::string_view id;
  std::string_view label;
  std::string_view folder;
  std::string_view url;
  std::uint64_t size_bytes;
};
extern const SpeakerModelSpec SPEAKER_MODELS[2];

std::filesystem::path speaker_model_path(const std::filesystem::path& root, const SpeakerModelSpec& spec);
// (segmentation, embedding), or the failure text of a missing speaker model in `language`; the first
// missing path goes to the log ("找不到說話者辨識模型：" and the path).
std::expected<std::pair<std::filesystem::path, std::filesystem::path>, std::string> resolve_speaker_model_paths(
    InterfaceLanguage language, const std::filesystem::path& root);
// A model with its path, whether it is there and whether it can be downloaded at all.
struct SpeakerModelStatus {
  std::string id;
  std::string label;
  std::string path;
  bool present = false;
  bool downloadable = false;
  std::uint64_t size_bytes = 0;
};
constexpr auto record_layout(std::type_identity<SpeakerModelStatus>) {
  using S = SpeakerModelStatus;
  return record<S>("SpeakerModelStatus", field<&S::id>("id"), field<&S::label>("label"), field<&S::path>("path"),
                   field<&S::present>("present"), field<&S::downloadable>("downloadable"),
                   field<&S::size_bytes>("sizeBytes"));
}
// Each of the models, in the order of SPEAKER_MODELS.
std::vector<SpeakerModelStatus> speaker_model_statuses(const std::filesystem::path& root);

// Bytes so far and the total, every half megabyte and at the end.
using SpeakerModelProgress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;
// Downloads the model's file into the models root unless it is there, through "model.onnx.part",
// fetched and checked as every model download is (models/download_plan.hpp). None on success,
// else the error text in `language`. Blocking.
std::optional<std::string> download_speaker_model(InterfaceLanguage language, const net::NetModeHandle& mode,
                                                  const SpeakerModelSpec& spec, const std::filesystem::path& root,
                                                  const SpeakerModelProgress& progress);

// ---- the input audio ----

enum class SourceChannel { system, mic, mixed };
std::string_view source_channel_name(SourceChannel channel);

struct PreparedAnalysisAudio {
  std::filesystem::path path;
  SourceChannel channel = SourceChannel::mixed;
};

// `track`: the stream of the input to read (FFmpeg's number); none lets FFmpeg choose.
std::vector<std::string> build_channel_extract_args(SourceChannel channel, const std::filesystem::path& input,
                                                    const std::filesystem::path& output,
                                                    std::optional<int> track = std::nullopt);
// Blocking: one channel of the meeting's audio as 16 kHz mono WAV in the scratch folder; the
// failure in `language`.
std::expected<PreparedAnalysisAudio, std::string> prepare_analysis_audio(InterfaceLanguage language,
                                                                         audio::FfmpegLocation& ffmpeg_at,
                                                                         const std::filesystem::path& scratch_folder,
                                                                         const std::filesystem::path& folder,
                                                                         const std::optional<std::string>& meeting_mode);

// ---- the helper wait ----

// How a job ended without a result: cancelled, or failed with the text the user reads. A
// cancellation carries no text: it is written where it is shown, in the language of that moment.
struct AnalysisFailure {
  AnalysisFailure(std::string text) : message(std::move(text)) {}  // a failure is its text
  static AnalysisFailure cancellation() {
    AnalysisFailure failure{std::string()};
    failure.cancelled = true;
    return failure;
  }
  std::string message;
  bool cancelled = false;
};

// The helper's "cancelled" is the job's cancellation; a crash reads as such; any other error
// keeps the helper's text.
AnalysisFailure helper_failure(InterfaceLanguage language, const sherpa::HelperError& error);

struct AnalysisLimits {
  std::chrono::milliseconds base{300'000};
  double seconds_per_audio_second = 1.5;
  std::chrono::milliseconds progress_grace{30'000};
};
// 300 s plus 1.5 s per second of prepared audio (32000 bytes each).
std::chrono::milliseconds helper_time_limit(const std::filesystem::path& audio, const AnalysisLimits& limits = {});

// ---- the job ----

struct AnalysisServices {
  App& app;
  std::shared_ptr<database::ConnectionPool> pool;
  std::shared_ptr<sherpa::SherpaManager> sherpa;
  std::shared_ptr<DiarizationState> state;
  AnalysisLimits limits;
};

struct PipelineInput {
  std::string meeting_id;
  PreparedAnalysisAudio audio;
  std::filesystem::path segmentation_model;
  std::filesystem::path embedding_model;
  std::optional<std::int64_t> expected_min;
  std::optional<std::int64_t> expected_max;
  std::chrono::steady_clock::time_point job_start;
};
std::expected<RunSummary, AnalysisFailure> run_speaker_analysis(const AnalysisServices& services,
                                                                const PipelineInput& input);

// How far a meeting's analysis is: "diarization-progress"; `fraction` of the stage, none when
// it cannot be told.
struct DiarizationProgress {
  std::string meeting_id;
  std::string stage;
  std::optional<double> fraction;
};
constexpr auto record_layout(std::type_identity<DiarizationProgress>) {
  using D = DiarizationProgress;
  return record<D>("DiarizationProgress", field<&D::meeting_id>("meetingId"), field<&D::stage>("stage"),
                   field<&D::fraction>("fraction"));
}

// "diarization-complete".
struct DiarizationComplete {
  std::string meeting_id;
  RunSummary summary;
};
constexpr auto record_layout(std::type_identity<DiarizationComplete>) {
  return record<DiarizationComplete>("DiarizationComplete", field<&DiarizationComplete::meeting_id>("meetingId"),
                                     field<&DiarizationComplete::summary>("summary"));
}

// "diarization-failed": `code` "cancelled" or "error", with the text for the user.
struct DiarizationFailed {
  std::string meeting_id;
  std::string code;
  std::string message;
};
constexpr auto record_layout(std::type_identity<DiarizationFailed>) {
  using D = DiarizationFailed;
  return record<D>("DiarizationFailed", field<&D::meeting_id>("meetingId"), field<&D::code>("code"),
                   field<&D::message>("message"));
}

// A speaker model's download, in bytes: "diarization-model-download".
struct SpeakerModelBytes {
  std::string id;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};
constexpr auto record_layout(std::type_identity<SpeakerModelBytes>) {
  using S = SpeakerModelBytes;
  return record<S>("SpeakerModelBytes", field<&S::id>("id"), field<&S::downloaded>("downloaded"),
                   field<&S::total>("total"));
}

// Precondition: `try_begin_job` succeeded for the meeting. Frees the slot and emits exactly one of
// "diarization-complete" and "diarization-failed". A job the user asked to stop that gave no result
// ends as cancelled (code "cancelled"), however the helper took the request; the error is the text
// the event carries.
std::expected<RunSummary, std::string> run_diarization_job(const AnalysisServices& services,
                                                           const std::string& meeting_id);

}  // namespace tovrinax::speakers

namespace tovrinax {
template <> struct EventPayload<"diarization-progress"> : Carries<speakers::DiarizationProgress> {};
template <> struct EventPayload<"diarization-complete"> : Carries<speakers::DiarizationComplete> {};
template <> struct EventPayload<"diarization-failed"> : Carries<speakers::DiarizationFailed> {};
template <> struct EventPayload<"diarization-model-download"> : Carries<speakers::SpeakerModelBytes> {};
}  // namespace tovrinax
