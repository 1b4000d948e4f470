// What an import and a retranscription share once the audio is decoded: the speech engine of the
// run (the helper `kestrune` for the provider "sherpa", the whisper engine otherwise), cutting
// long speech at quiet points, transcribing piece after piece, and the transcript rows built from
// the lines heard in them (one per sentence or turn). The two callers differ in their texts and progress scales, which they pass in.
#pragma once

#include "audio/decode/sample_spool.hpp"
#include "audio/pipeline/vad.hpp"
#include "database/sqlite/sqlite.hpp"
#include "records/caught.hpp"
#include "records/json.hpp"
#include "records/transcript_segment.hpp"
#include "text/ui_language.hpp"
#include "whisper_engine/heard_lines.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <exception>
#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax {
class App;
class BackgroundWork;
class ComputeThreads;
}
namespace tovrinax::whisper {
struct WhisperEngine;
}
namespace tovrinax::transcription {
class SherpaProvider;
}
namespace tovrinax::audio {
struct HelperModelClaim;
}
namespace tovrinax::database {
class Connection;
class ConnectionPool;
}

namespace tovrinax::audio_import {

// A number for a JSON document: null when it is not finite.
Json finite_or_null(double value);
// An optional text for the log: Some("text") or None.
std::string debug_text(const std::optional<std::string>& value);

// Segments longer than this (25 s) are cut; pieces shorter than the minimum (0.1 s) are skipped.
inline constexpr std::size_t longest_piece_samples = 400'000;
inline constexpr std::size_t shortest_piece_samples = 1'600;

// How long a pause ends speech for the file detector: shorter for the helper's models.
std::uint32_t redemption_ms_for(bool helper);

// Whether a run transcribes with the speech helper: the provider "sherpa" asked for, or, when the
// request names none (a watched folder's or the phone's import), the provider the user chose.
bool runs_on_speech_helper(App& app, const std::optional<std::string>& provider);

// The texts in which an import and a retranscription differ.
struct RunTexts {
  std::string log_target;
  std::string cancelled_key;           // "import.cancelled": the catalogue key of a stopped run
  std::string load_whisper_failed;     // "Failed to load model '{}': {}", for the log
  std::string query_failed;            // "Failed to query config: {}"
  std::string discovery_warning;       // "Model discovery error (continuing): {}"
  bool whisper_provider_required = false;  // a stored non-whisper provider ends the run
};

// A line of a run: a sentence or a turn at the moment it was said, and the source it was heard
// in (none: the mixed audio, whose lines have no speaker yet).
struct TranscribedLine {
  std::string text;
  double start_ms = 0;
  double end_ms = 0;
  std::optional<std::string> speaker_key;
};

class SpeechRun {
 public:
  // Chooses the model the run needs: the helper's model (the argument, else the stored helper
  // model, else the default one), or the whisper model (the argument, else the stored whisper
  // model, else "large-v3-turbo"). The whisper model is loaded now, reusing one already loaded
  // under that name; the helper's is checked (known, its files present) and claimed, so that a
  // recording started from now on is heard with it, and loaded by `load`. While a recording
  // transcribes with another model, the run is refused instead.
  static std::expected<SpeechRun, std::string> prepare(App& app, bool helper, const std::optional<std::string>& model,
                                                       const RunTexts& texts);
  // Loads the helper's model before the first piece: the helper holds no model of the run while
  // the file is decoded. Refused while a recording transcribes with another helper model.
  std::expected<void, std::string> load(App& app);

  // Transcribes one piece; the text trimmed (empty when the engine heard nothing), its segments
  // (with their times in the piece where the engine gives them; the helper's sentences have none)
  // and its confidence. `cancel` is the run's stop flag: a stop that aborts the whisper engine gives
  // the text of `texts.cancelled_key`. A failure is worded in the interface language of the moment
  // it comes. The pieces' threads start from the processors free when the run began and
  // follow what each piece had (records/compute_threads.hpp). While a recording runs, the piece
  // gives way to it: on a lower priority and fewer threads (the run is background work).
  struct Heard {
    std::string text;
    std::vector<whisper::HeardSegment> segments;
    float confidence = 0;
  };
  std::expected<Heard, std::string> transcribe(const std::vector<float>& samples,
                                               const std::optional<std::string>& language, double start_seconds,
                                               const std::atomic<bool>& cancel) const;

 private:
  bool helper_ = false;
  RunTexts texts_;
  // The user's interface language, read when a text is worded: a failure that ends the run long
  // after it began is told in the language of that moment.
  std::shared_ptr<const InterfaceLanguageSetting> language_ = std::make_shared<InterfaceLanguageSetting>();
  std::shared_ptr<whisper::WhisperEngine> whisper_;
  std::string helper_model_;
  std::shared_ptr<const audio::HelperModelClaim> model_claim_;
  std::shared_ptr<transcription::SherpaProvider> provider_;
  std::shared_ptr<BackgroundWork> background_;  // none: the program keeps no background work
  std::shared_ptr<ComputeThreads> threads_;
  // From the end of the load on, a recording that starts is heard with the run's model.
  std::shared_ptr<void> model_held_;
};

// A file decoded into a spool in a folder (the meeting's) while its speech is detected: the
// detection starts with the decode and hears each piece of the file as soon as it is decoded, so
// the two share the processors and the file is never held in memory whole. The detection's
// progress waits for `announce`, which the run calls once it has said that the detection begins;
// a run that ends before that ends the detection with it.
class DecodedSpeech {
 public:
  using Detect = std::function<std::expected<std::vector<audio::SpeechRange>, std::string>(
      const audio::SampleSource&, audio::FileVadControl)>;
  // Fails when the folder takes no temporary file ("Failed to keep the decoded audio: {}").
  static std::expected<std::unique_ptr<DecodedSpeech>, std::string> start(const std::filesystem::path& folder,
                                                                          Detect detect);
  ~DecodedSpeech();
  DecodedSpeech(const DecodedSpeech&) = delete;
  DecodedSpeech& operator=(const DecodedSpeech&) = delete;

  audio::SampleSpool& audio() { return *spool_; }
  const audio::SampleSpool& audio() const { return *spool_; }
  // Lets the detection report and waits for its speech.
  std::expected<std::vector<audio::SpeechRange>, std::string> speech();

 private:
  DecodedSpeech() = default;
  std::unique_ptr<audio::SampleSpool> spool_;
  std::atomic<bool> announced_{false};
  std::atomic<bool> abort_{false};
  std::expected<std::vector<audio::SpeechRange>, std::string> found_ = std::unexpected(std::string());
  std::thread detection_;
};

// A piece to transcribe: samples [first, last) of the file and its times.
struct SpeechPiece {
  std::size_t first = 0;
  std::size_t last = 0;
  double start_ms = 0;
  double end_ms = 0;
  std::size_t samples() const { return last - first; }
};

// A speech detection that failed, as the user reads it in `language`: "import.vadFailed" with the
// kind of failure the detector's words `error` tell (those go to the log under `log_target`).
std::string speech_detection_failure(InterfaceLanguage language, std::string_view log_target, std::string_view error);

// Every segment over 25 s replaced by its pieces cut at quiet points (each segment's audio read in
// turn), in time order.
std::vector<SpeechPiece> split_long_segments(const audio::SampleSource& audio,
                                             const std::vector<audio::SpeechRange>& segments,
                                             const std::string& log_target);

// The audio of one source of a run and its pieces; its lines take `speaker_key`.
struct SpeechSource {
  const audio::SampleSource* audio = nullptr;
  std::vector<SpeechPiece> pieces;
  std::optional<std::string> speaker_key;
};

// The transcription loop of both runs, over the pieces of every source in time order: before
// each piece `checkpoint` (an error ends the loop), then `progress(i, n, seconds)`; short pieces
// are skipped. Each piece's audio is read from its source as it comes; `cancel` stops a piece's
// run part-way. A piece gives one line per sentence or turn it holds (whisper::lines_of_piece);
// the lines come back in time order.
struct PieceLoop {
  const std::optional<std::string>& language;
  const std::atomic<bool>& cancel;
  std::function<std::optional<std::string>()> checkpoint;
  std::function<void(std::size_t index, std::size_t count, double seconds)> progress;
  std::string log_target;
};
std::expected<std::vector<TranscribedLine>, std::string> transcribe_pieces(const SpeechRun& run,
                                                                           const std::vector<SpeechSource>& sources,
                                                                           const PieceLoop& loop);

// The statistics line of the found speech (and at debug level its first ten stretches).
void log_speech_statistics(const std::vector<audio::SpeechRange>& speech, double audio_seconds,
                           const std::string& log_target);

// One transcript row per line: a new id, the trimmed text, the time it was built, the line's
// times in seconds and its source's speaker key.
std::vector<TranscriptSegment> build_transcript_records(const std::vector<TranscribedLine>& lines);

// One step of writing a meeting's rows: a failure is the step's text for the user.
using RowsStep = std::function<std::expected<void, std::string>(database::Connection&)>;

// Writes the rows of a meeting in one transaction on one pooled connection: `before` (creating
// the meeting, or clearing its old rows), then each row (its speaker key, else "unknown"), then
// the commit. A failure rolls everything back: "DB error: {}", "Failed to start transaction: {}",
// the step's text, "Failed to insert transcript: {}", "Failed to commit transaction: {}", or the
// user's sentence alone for a busy library.
std::expected<void, std::string> store_transcript_rows(database::ConnectionPool& pool, const std::string& meeting_id,
                                                       const std::vector<TranscriptSegment>& rows,
                                                       const RowsStep& before);

// Runs one statement of a step, its failure told under `head` ("Failed to create meeting"), or in
// the user's own sentence alone when the library gave one (a busy library).
template <class Statement>
std::expected<void, std::string> statement_step(std::string_view head, Statement&& statement) {
  try {
    statement();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(database::failure_under(head, error));
  }
}

// Releases the run's model after the run, unless a recording that runs now still needs it.
void release_speech_engine(App& app, bool helper);

// The engine of a run: the retired provider "parakeet" becomes the helper's model, and the helper
// runs exactly the provider "sherpa".
struct EngineChoice {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  bool helper = false;
};
EngineChoice choose_engine(const std::optional<std::string>& provider, const std::optional<std::string>& model);

// The catalogue's refusal of a language the model cannot hear, in the interface language.
std::string language_refusal(const App& app);

// Runs `work` unless the chosen model cannot hear the language, then releases the engine,
// whatever the outcome; an exception from `work` comes back as its error text.
template <class Result, class Work>
std::expected<Result, std::string> run_with_engine(App& app, const EngineChoice& choice,
                                                   const std::optional<std::string>& language, Work&& work);

// Runs `job` on a thread of its own (see BackgroundWork::run_on_own_thread), or here when the
// program keeps no background work.
void run_as_background_work(App& app, const std::function<void()>& job);
// The workers a decode or a file's speech detection may take now: one per processor, fewer while
// a recording runs (BackgroundWork::threads_now); 0, their own default, when the program keeps no
// background work.
std::size_t background_threads(App& app);

// Whether the engine and model can transcribe the language: always for no language or automatic
// detection; Taiwanese only with the Breeze 26 models; SenseVoice, FireRed and the other Breeze
// models only their own languages (any letter case); every other model every language.
bool model_supports_language(const std::optional<std::string>& provider, const std::optional<std::string>& model,
                             const std::optional<std::string>& language);

template <class Result, class Work>
std::expected<Result, std::string> run_with_engine(App& app, const EngineChoice& choice,
                                                   const std::optional<std::string>& language, Work&& work) {
  std::expected<Result, std::string> result = std::unexpected(std::string());
  if (!model_supports_language(choice.provider, choice.model, language)) {
    result = std::unexpected(language_refusal(app));
  } else {
    // A failure that escapes as an exception (a folder gone, a file that can't be written) is
    // answered like any other, so the engine is still released and the page hears of the end.
    // The work is background work: on a thread of its own, lowered while a recording runs.
    std::optional<decltype(caught(std::forward<Work>(work)))> held;
    run_as_background_work(app, [&] { held.emplace(caught(std::forward<Work>(work))); });
    auto& ran = *held;
    if (ran)
      result = std::move(*ran);
    else
      result = std::unexpected(std::move(ran.error()));
  }
  release_speech_engine(app, choice.helper);
  return result;
}

}  // namespace tovrinax::audio_import
