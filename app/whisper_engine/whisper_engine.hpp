// The local speech engine on whisper.cpp: the models folder and its model table, the one loaded
// model (an in-process context on the processor, or the GPU helper program), transcription runs
// and the model downloads. One engine serves the process; every user holds a shared handle.
//
// The engine's operations block (file checks, model loads, whole transcription runs): callers run
// them on the blocking pool. Its locks are plain mutexes and reader-writer locks, taken in this
// order: running downloads before the model table; the model table (read) before the current
// model name; the model slot before the current model name; the GPU restart count before the
// model slot.
#pragma once

#include "machine_profile/engine_status.hpp"
#include "models/file_check.hpp"
#include "models/file_growth.hpp"
#include "models/model_file_damage.hpp"
#include "records/json.hpp"
#include "records/record.hpp"
#include "text/ui_language.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::whisper {

struct whisper_context;
struct whisper_state;
struct WhisperLibrary;
class GpuHelper;

// ---- errors ---------------------------------------------------------------------------------

// An error with the causes beneath it. Command answers and events carry the message alone; log
// lines show `full()`: the message, then each cause after ": ".
struct EngineError {
  std::string message;
  std::vector<std::string> causes;
  bool cancelled_download = false;  // the download ended by the user's cancel (text below)
  bool told = false;                // `message` is the user's sentence in the interface language
  // A run refused for audio shorter than whisper hears (min_whisper_samples): its samples, so that a
  // caller tells the user so in the user's words rather than in `message`'s English.
  std::optional<std::uint64_t> short_audio;

  std::string full() const;
  EngineError&& caused_by(std::string cause) && {
    causes.push_back(std::move(cause));
    return std::move(*this);
  }
};
inline EngineError engine_error(std::string message) { return EngineError{std::move(message), {}, false}; }
// An error whose message is already the user's sentence (named, with the next step).
inline EngineError told_engine_error(std::string sentence) { return EngineError{std::move(sentence), {}, false, true}; }
// A model that would not load, as the user reads it: the error's own sentence when it has one (a
// library that cannot be loaded, an unreadable file), else that the model could not be loaded, with
// the advice to download it again.
std::string model_load_failure(InterfaceLanguage language, const std::string& model, const EngineError& error);

// A path as text for the pages and the log: the native bytes, with anything that is not UTF-8
// replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

template <class T>
using EngineResult = std::expected<T, EngineError>;

// ---- the catalogue --------------------------------------------------------------------------

struct WhisperCatalogueRow {
  std::string_view name;
  std::string_view file_name;
  std::string_view folder;  // the repository folder under the models root
  std::uint32_t size_mb;
  std::string_view accuracy;
  std::string_view speed;
  std::string_view description_key;  // the catalogue's text, shown in the interface language
};
std::span<const WhisperCatalogueRow> whisper_model_catalogue();
const WhisperCatalogueRow* find_catalogue_row(std::string_view name);
// floor(size_mb × 0.9) in whole MiB: the smallest file that counts as complete.
std::uint64_t minimum_model_mib(std::uint32_t size_mb);

// ---- model statuses -------------------------------------------------------------------------

struct ModelAvailable {};
struct ModelMissing {};
struct ModelDownloading {
  std::uint8_t progress = 0;
};
struct ModelErrorStatus {
  std::string text;
};
struct ModelCorrupted {
  std::uint64_t file_size = 0;
  std::uint64_t expected_min_size = 0;
  // What its header and tensors tell ("cut", "not_a_model", "bad_header"); empty when its size
  // alone set it aside.
  std::string problem;
};
// A file still being written into its place (a copy under way): judged once it rests.
struct ModelCopying {
  std::uint64_t file_size = 0;
};
using WhisperModelStatus =
    std::variant<ModelAvailable, ModelMissing, ModelDownloading, ModelErrorStatus, ModelCorrupted, ModelCopying>;
Json status_to_json(const WhisperModelStatus& status);
// The status as log lines and error texts show it: "Missing", "Corrupted { file_size: 1, ... }".
std::string format_model_file_status(const WhisperModelStatus& status);

struct WhisperModelInfo {
  std::string name;
  std::filesystem::path path;
  std::uint32_t size_mb = 0;
  std::string accuracy;
  std::string speed;
  WhisperModelStatus status = ModelMissing{};
  std::string description_key;
  // "verified" (its digest matched at its download) or "placed_by_hand"; none without a usable file.
  std::optional<std::string> file_check;
};
// A catalogue model's file under `models_dir` (its repository folder, else the folder itself) and
// how it stands: checked at its download, placed by hand, or changed since its check.
struct WhisperModelFile {
  std::filesystem::path path;
  models::PlacedFile placed;
};
WhisperModelFile find_whisper_model_file(const std::filesystem::path& models_dir, const WhisperCatalogueRow& row);

// The entry as the pages read it; its description in the interface language of the moment.
// A model as the pages list it: its status in the status form above, its description in the
// interface language, and whether this build offers its file for download.
struct WhisperModelEntry {
  std::string name;
  std::string path;
  std::uint32_t size_mb = 0;
  std::string accuracy;
  std::string speed;
  Json status;
  std::string description;
  bool downloadable = false;
  std::optional<std::string> file_check;
};

constexpr auto record_layout(std::type_identity<WhisperModelEntry>) {
  using E = WhisperModelEntry;
  return record<E>("WhisperModelEntry", field<&E::name>("name"), field<&E::path>("path"), field<&E::size_mb>("size_mb"),
                   field<&E::accuracy>("accuracy"), field<&E::speed>("speed"), field<&E::status>("status"),
                   field<&E::description>("description"), field<&E::downloadable>("downloadable"),
                   field<&E::file_check>("file_check"));
}

// The listing's entry of a model, its description in `language`.
WhisperModelEntry model_entry(InterfaceLanguage language, const WhisperModelInfo& info);

// The entries whose status is Available, in the same order.
std::vector<const WhisperModelInfo*> list_available_whisper_models(const std::vector<WhisperModelInfo>& models);

// The four-byte header check of a model file: one of "ggml", "ggmf", "GGUF" in either byte order.
std::expected<void, std::string> validate_whisper_model_file(const std::filesystem::path& path);
// What is wrong with the file as a model for the library: its magic, its header and each tensor's
// header and size (not its weights); none for a file the library may load. With `tensors_end`,
// a legacy file that passes sets it to where its last tensor ends.
std::optional<models::ModelFileDamage> inspect_whisper_model_file(const std::filesystem::path& path,
                                                                 std::uint64_t* tensors_end = nullptr);

// The check before a file is handed to whisper.cpp, which ends the whole process on a file cut
// inside its header: the legacy layout the library reads (magic, hyper-parameters, mel filters and
// vocabulary) must be complete, with sizes in the ranges real models use.
std::expected<void, std::string> check_whisper_model_before_load(const std::filesystem::path& path);

// ---- engine state (the whisper entry of the engine-status table) ----------------------------

using machine_profile::EngineState;
using machine_profile::WhisperEngineStatus;

// ---- neighbouring services the engine asks ---------------------------------------------------

// The user's speech device choice, one per App (its state holds it): ASR_FORCE_CPU is true while
// the stored device is "cpu", and the whisper engine then keeps its model on the CPU without trying
// the GPU helper. The recognition settings set it; an engine reads it at each model load, so a
// change applies from the next load on.
struct SpeechDeviceChoice {
  std::atomic<bool> ASR_FORCE_CPU{false};
};
// The App's choice, made on first use.
SpeechDeviceChoice& speech_device_choice(App& app);

class RecognitionHints;

// What an engine reads of the machine and of the user's device choice, and whom it tells of a
// fallback. The defaults ask nvidia-smi (through the GPU state) and the system, follow no choice and
// tell no one. The hardware profile lives in the audio room above this one: start-up places
// services built on it in the App's state, and every engine made for the application takes a copy
// of those with the App's device choice.
struct MachineServices {
  std::function<std::string()> performance_tier;  // "Low", "Medium", "High", "Ultra"
  std::function<std::string()> gpu_type;          // "None", "Cuda", ...
  std::function<unsigned()> cpu_cores;
  std::function<bool()> has_nvidia_gpu;
  std::function<std::optional<std::string>(std::uint32_t index)> query_nvidia_gpu;
  std::function<std::optional<std::uint32_t>(std::string_view requester, std::uint64_t needed_mb)> pick_gpu_index;
  // The speed-up pack's folder while the pack may be used (it holds `ossory-cuda`); none by default.
  std::function<std::optional<std::filesystem::path>()> gpu_pack_dir;
  // Called when a model fell back from the GPU helper to the processor (start-up's emits
  // "gpu-fallback"); may be left empty.
  std::function<void()> gpu_fallback;
  // The App's device choice; none: the GPU helper may be tried.
  std::shared_ptr<const SpeechDeviceChoice> device;
  // The App's glossary terms and participant names for the prompt; none: no hint.
  std::shared_ptr<const RecognitionHints> hints;
  // Where the App's engine state is recorded; none: not recorded.
  std::shared_ptr<WhisperEngineStatus> engine_status;
  // The App's interface language, in which the graphics helper's failures are worded; by default
  // Traditional Chinese, as an App that never loaded a language.
  std::shared_ptr<const InterfaceLanguageSetting> language = std::make_shared<InterfaceLanguageSetting>();
};
// The real machine's services; they pick a card with no pin.
MachineServices default_machine_services();
// The card choice with the App's pinned card: what the program's own services and the defaults of an
// App without placed services pick with.
std::function<std::optional<std::uint32_t>(std::string_view, std::uint64_t)> pinned_gpu_choice(App& app);
// The services in the App's state (the defaults, picking with the App's pinned card, when start-up
// placed none), with its device choice.
MachineServices machine_services_of(App& app);

// The number of threads speech models get, computed once per process and shared by every speech
// engine (whisper in the process, the models of `kestrune`): one less than the machine's physical
// cores, at least 2, at most 8, and no more than the processors it can get (processors_to_get: the
// affinity mask, the cgroup's quota). The core left is what the rest of the machine runs on; held
// to fewer processors than that count, the process takes them all: on four of fifteen, the live
// recogniser's line came 0.1-0.35 s sooner on four threads than on three (tiny, idle, three pairs
// of runs), the program's own capture and detection beside it. Without a physical core count, half
// the logical processors (4 when unknown) count as the cores. Never below 1.
int inference_thread_count();
// The rule itself, from the machine's physical cores; an affinity (the processors it can get) of 0
// or none does not limit.
int speech_thread_count(std::optional<unsigned> physical_cores, unsigned logical, std::optional<unsigned> affinity);
// The threads the parallel processor's runs share among them: every core the process can get (the
// physical cores among the processors of its affinity, at most the processors it can get; half the
// logical processors, 4 when unknown, without a core count), at least 1, computed once per process.
// One team leaves a core to the rest of the machine (inference_thread_count); the processor's
// teams are small and run side by side, so a thread of another program holds up one team's step,
// while a core left idle is lost for the whole job.
int parallel_speech_thread_count();
// The rule itself, from the physical cores among the processors of the affinity, the logical
// processors and the affinity.
int parallel_speech_thread_count(std::optional<unsigned> physical_cores, unsigned logical, std::optional<unsigned> affinity);

// ---- the engine -----------------------------------------------------------------------------

// One in-process whisper.cpp context; freed with the last handle.
//
// It may keep runs' states (a run's caches and work buffers, some 130 MB for the tiny model) for
// the next runs that ask for them: the live recogniser's chunks come one after another, and a
// state made for each of them and touched for the first time cost about 80 ms of every live
// line's wait (a tiny model's chunk of 4 s on four threads: 724 ms on average, 641 ms on a kept
// state). It keeps two at most, one for each source the live recogniser hears side by side; a
// second is only ever made while both sources are heard at once. Nothing of a run carries over to
// the next but the random numbers of its first decoder (whisper.cpp seeds them as it makes a
// state), so at a temperature above 0 a chunk's sampled words follow from the chunks before it
// rather than from a fresh seed. The kept states are freed with the context, just before it.
class WhisperContext {
 public:
  WhisperContext(const WhisperLibrary& library, whisper_context* context) : library_(&library), context_(context) {}
  ~WhisperContext();
  WhisperContext(const WhisperContext&) = delete;
  WhisperContext& operator=(const WhisperContext&) = delete;
  const WhisperLibrary& library() const { return *library_; }
  whisper_context* get() const { return context_; }
  // A kept state, now the caller's; null when none is kept.
  whisper_state* take_kept_state() const;
  // Keeps `state` for a next run that asks, or frees it when two are kept already.
  void keep_state(whisper_state* state) const;

 private:
  const WhisperLibrary* library_;
  whisper_context* context_;
  mutable std::mutex kept_lock_;
  mutable std::array<whisper_state*, 2> kept_{};
};

// Creates a context on the processor (GPU use and flash attention off, no DTW) after the file
// passed `check_whisper_model_before_load`. The error is the library's reason or the file's.
EngineResult<std::shared_ptr<WhisperContext>> load_cpu_context(const std::filesystem::path& path,
                                                              WhisperEngineStatus* status = nullptr);

using ModelSlot = std::variant<std::monostate, std::shared_ptr<WhisperContext>, std::shared_ptr<GpuHelper>>;

struct WhisperDownloadHandle;

struct WhisperEngine {
  std::filesystem::path models_dir;
  MachineServices machine;
  mutable std::shared_mutex model_slot_lock;
  ModelSlot model_slot;
  mutable std::shared_mutex current_model_lock;
  std::optional<std::string> current_model;
  mutable std::shared_mutex model_table_lock;
  std::map<std::string, WhisperModelInfo> model_table;
  std::mutex active_downloads_lock;
  std::map<std::string, std::shared_ptr<WhisperDownloadHandle>> active_downloads;
  std::mutex gpu_restart_lock;
  std::uint32_t gpu_restart_count = 0;
  models::FileGrowth growth;  // the discoveries' looks at files that fail their checks
};
using EngineHandle = std::shared_ptr<WhisperEngine>;

EngineResult<EngineHandle> new_whisper_engine(const std::optional<std::filesystem::path>& models_dir,
                                              MachineServices machine);

// The 17 catalogue models as found on disk, in catalogue order; refills the model table.
EngineResult<std::vector<WhisperModelInfo>> discover_whisper_models(WhisperEngine& engine);

EngineResult<void> load_whisper_model(WhisperEngine& engine, const std::string& name);
bool unload_whisper_model(WhisperEngine& engine);
bool is_whisper_model_loaded(const WhisperEngine& engine);
std::optional<std::string> current_whisper_model_name(const WhisperEngine& engine);
bool is_breeze_model_loaded(const WhisperEngine& engine);
bool detach_failed_gpu_helper(WhisperEngine& engine, const std::shared_ptr<GpuHelper>& failed, ModelSlot replacement);

// ---- transcription --------------------------------------------------------------------------

struct WhisperJob {
  std::int32_t beam_size = 2;
  float temperature = 0.2f;
  std::optional<std::string> language;
  bool translate = false;
  std::optional<std::string> prompt;
};
// {"beam_size", "language", "prompt", "temperature", "translate"}: keys in byte order.
Json to_json(const WhisperJob& job);

inline constexpr std::string_view taiwanese_transcript_sentence =
    "以下是台灣的會議逐字稿，使用繁體中文與台灣用語，可能中英夾雜。";
inline constexpr std::string_view no_model_loaded_error = "No model loaded. Please load a model first.";

struct LanguageOption {
  std::optional<std::string> code;
  bool translate = false;
  friend bool operator==(const LanguageOption&, const LanguageOption&) = default;
};
LanguageOption whisper_language_option(const std::optional<std::string>& language);
std::optional<std::string> build_whisper_prompt(const WhisperEngine& engine, const std::optional<std::string>& language);

// The shortest input a run takes: 0.1 s at 16 kHz. whisper.cpp answers nothing for less, and on
// no samples at all it reads a spectrogram length it never set (a crash, or a minute of junk).
inline constexpr std::size_t min_whisper_samples = 1600;

// What a run made the model do: its encoder runs (one per 30-s window) and its decoder runs (one
// per decoding step of all running decoders together, and one per prompt), counted where the
// library reports the end of each.
struct WhisperRunCounts {
  int encoder_runs = 0;
  int decoder_runs = 0;
};

// The threads a run may use (the library's own choice when absent), its cancel flag, where its
// model work is counted, whether it runs on the context's kept state and leaves its state kept (a
// run of one chunk after another), and whether its segments are cut into words, each with the
// times of its tokens (the library cuts a segment before each token that begins a word; text
// without blanks between its words stays whole), and whether the rest of the samples that the
// library skips after a text ending on one timestamp is heard again (a stretch of a recording's
// speech; whisper_engine.cpp tells why); each may be left out.
struct WhisperRunControl {
  std::optional<int> threads;
  const std::atomic<bool>* cancel = nullptr;
  WhisperRunCounts* counts = nullptr;
  bool kept_state = false;
  bool word_segments = false;
  bool hear_skipped_rest = false;
};

// A segment of a run: its text, trimmed, and where the model's timestamp tokens put it, in
// milliseconds from the start of the run's samples. The GPU helper answers texts only: its
// segments have no times.
struct HeardSegment {
  std::string text;
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  // A segment of several sentences (the decoder put no timestamp between them) cut into them at
  // its tokens' times; empty for a segment of one.
  std::vector<HeardSegment> sentences;
  friend bool operator==(const HeardSegment&, const HeardSegment&) = default;
};
// The segments' texts, in order.
std::vector<std::string> segment_texts(const std::vector<HeardSegment>& segments);

// One in-process run over 16 kHz mono samples: the segments, texts trimmed, empty ones dropped.
// Input under `min_whisper_samples` is refused before the library sees it. Non-finite samples
// are replaced by 0 first (whisper.cpp runs for seconds on them and answers junk). A set cancel
// flag stops the run at the library's next step and fails it. With `counts`, the run's model
// work is counted into it.
EngineResult<std::vector<HeardSegment>> run_whisper_full(const WhisperContext& context, const WhisperJob& job,
                                                         std::span<const float> samples, WhisperRunControl control = {});

// Where a run over the rest of the samples begins with the words that `heard` ends with, the model
// said them again (its text had ended before the sound did): they are dropped from the start of
// `run`, whole segments and sentences first, words compared without case and ASCII punctuation
// (in Chinese, Japanese or Thai each letter without the punctuation after it). Two words at least
// (three Chinese characters), or all of the run's, so that a word that only happens to follow
// itself ("that. That is") stays.
void drop_repeated_words(const std::vector<HeardSegment>& heard, std::vector<HeardSegment>& run);

// The run on whatever is loaded, with the GPU helper's recovery and the fall-back to the processor.
// Input under `min_whisper_samples` is refused first, whatever runs the model.
// `threads`: the processor threads of the run; none for inference_thread_count, at most the
// processors free at the start (records/compute_threads.hpp). `word_segments` as for
// WhisperRunControl, on the processor only (the GPU helper answers its segments); so is
// `hear_skipped_rest`.
EngineResult<std::vector<HeardSegment>> transcribe_with_loaded_model(WhisperEngine& engine, std::span<const float> samples,
                                                                    const WhisperJob& job,
                                                                    const std::atomic<bool>* cancel = nullptr,
                                                                    std::optional<int> threads = std::nullopt,
                                                                    bool kept_state = false, bool word_segments = false,
                                                                    bool hear_skipped_rest = false);

// `text` is the chunk's segments joined and cleaned of the model's filler and loops; `segments`
// are the same words segment by segment, each cleaned and with its times in the chunk (none when
// the whole text was filler).
struct ChunkTranscript {
  std::string text;
  float confidence = 0;
  bool partial = false;
  std::vector<HeardSegment> segments;
};
// `kept_state`: a run on the processor takes the model's kept state and leaves its own kept, as the
// live recogniser's chunks do (WhisperContext). `hear_skipped_rest` as for WhisperRunControl: a
// stretch of a recording's speech is heard to its end (a live chunk is not: the tests' scripted
// models, whose texts end before a long chunk's sound does, would say their words twice).
EngineResult<ChunkTranscript> transcribe_chunk(WhisperEngine& engine, std::span<const float> samples,
                                               const std::optional<std::string>& language,
                                               const std::atomic<bool>* cancel = nullptr,
                                               std::optional<int> threads = std::nullopt, bool kept_state = false,
                                               bool hear_skipped_rest = false);
// `threads` as for transcribe_with_loaded_model: a worker of the parallel processor passes its share;
// `kept_state` as for transcribe_chunk: a worker's runs on its own engine reuse one state.
EngineResult<ChunkTranscript> transcribe_chunk_parallel(WhisperEngine& engine, std::span<const float> samples,
                                                        const std::optional<std::string>& language,
                                                        const std::atomic<bool>* cancel = nullptr,
                                                        std::optional<int> threads = std::nullopt,
                                                        bool kept_state = false);

// ---- pieces heard together ------------------------------------------------------------------
//
// A run's encoder works through a whole 30-s window however short its audio, so a chunk of 3 s
// costs it what 30 s would: chunks heard one by one on a machine too busy to keep up fall further
// behind with each one. Pieces that wait together are heard in one run instead, one after another
// with a short silence between two, and each word goes back to the piece its times lie in (the
// model's own segments do not follow the pieces: the tiny model gave one segment for a whole
// window, cut at 200 characters). The model hears each piece with the words around it, as it
// hears the pieces of an imported file.

// The samples of one encoder window: what the pieces of one run add up to at most.
inline constexpr std::size_t whisper_window_samples = 16000 * 30;
// The silence between two pieces of one run: 0.5 s.
inline constexpr std::size_t piece_gap_samples = 8000;

// Where a piece lies in the joined samples, in milliseconds.
struct PieceSpan {
  double start_ms = 0;
  double end_ms = 0;
  friend bool operator==(const PieceSpan&, const PieceSpan&) = default;
};
struct JoinedPieces {
  std::vector<float> samples;
  std::vector<PieceSpan> spans;
  // Where each piece's last sound ends (sound_end_ms), on the joined samples' clock.
  std::vector<double> sound_ends_ms;
};
// The pieces in order with `gap` samples of silence between two.
JoinedPieces join_pieces(std::span<const std::span<const float>> pieces, std::size_t gap = piece_gap_samples);

// Where the last sound of 16-kHz samples ends, in milliseconds from their start: the end of the
// last 10-ms frame whose loudest sample reaches a tenth of the loudest of all, or of the last of
// 250 ms of frames that stand out from the background (four times the quietest frame's loudest
// sample, within a hundredth and a tenth of the loudest of all); 0 for silence.
double sound_end_ms(std::span<const float> samples);

// Each segment of a joined run given to the piece it overlaps most (the earlier one on a tie), or,
// lying wholly in a gap, to the nearer one; its times made the piece's own and kept within it. A
// segment without times (the GPU helper gives none) goes with the segment before it, the first to
// the first piece. One list per span, in order; nothing is dropped.
//
// With `sound_ends` (one for each span, as join_pieces gives them), a segment that begins at or
// after the end of its piece's last sound goes to the next piece: the model's times leave out
// most of the silence between two pieces, so a short first sentence of a piece ("Good.",
// "Sure.") was placed in the quiet end of the piece before, wholly, and was that piece's last words.
std::vector<std::vector<HeardSegment>> split_by_piece(const std::vector<HeardSegment>& segments,
                                                      std::span<const PieceSpan> spans,
                                                      std::span<const double> sound_ends = {});

// How far into a piece's end a run may stop and still count as having heard it: a chunk of the
// live recogniser ends some way after its last word.
inline constexpr double unheard_end_ms = 1500;
// How many pieces, from the first, a joined run heard: those its last segment ends in or after,
// or ends at most `unheard_end_ms` before the end of. The model may end a window at words that
// sound like a close ("Thank you for doing that.") and skip what follows it: the base model heard
// the first of four pieces so.
std::size_t pieces_heard(const std::vector<HeardSegment>& segments, std::span<const PieceSpan> spans);

// The words of a joined run as split_by_piece gave them to the pieces, mended where a sentence
// runs from one piece into the next: a word's times are the decoder's estimate, and the first
// words after a silence are often placed in it, the last before one after it. Where a piece does
// not end a sentence, the fewer of its words after its last end of a sentence and of the next
// piece's words up to its first go to the other side, if they are three at most (the words before
// on a tie); a piece keeps at least one word, and one without an end of a sentence keeps all.
// `language` is the run's ("de", "auto", empty for none): where sentences end follows it as a
// line's does (ends_sentence), so "am 14." before "April" ends none in German.
void keep_sentences_together(std::vector<std::vector<HeardSegment>>& words, std::string_view language);

// The pieces heard in one run on the processor (on the GPU helper, whose segments have no times,
// one run each), each piece's transcript as transcribe_chunk gives a chunk's: its own text,
// cleaned on its own, its confidence, and its words as one segment with times in the piece; a
// piece without words has an empty text. The pieces after the run stopped hearing (pieces_heard)
// are heard again the same way, the first of them alone when the run heard none; the words the run
// placed in them are left to that. A failed run fails each of its pieces. `threads` and `kept_state` as
// for transcribe_chunk; the pieces should add up to one window with their gaps (join_pieces), or
// the run takes more windows.
std::vector<EngineResult<ChunkTranscript>> transcribe_pieces_together(WhisperEngine& engine,
                                                                      std::span<const std::span<const float>> pieces,
                                                                      const std::optional<std::string>& language,
                                                                      std::optional<int> threads = std::nullopt,
                                                                      bool kept_state = false);

std::string convert_chinese_output(const WhisperEngine& engine, std::string text,
                                   const std::optional<std::string>& language);

}  // namespace tovrinax::whisper
