// whisper.cpp 1.9.1 to 1.9.3, loaded at run time. The program never links it and never includes its
// header: these are our own declarations of the part of its C interface the engine uses, with the
// structure layouts of that release (x86-64). Each layout is pinned by offset checks below, and a
// loaded library must pass the self-check of `open_whisper_library` before anything else is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::whisper {

struct whisper_context;
struct whisper_state;
using whisper_token = std::int32_t;

struct ContextParams {
  bool use_gpu;
  bool flash_attn;
  int gpu_device;
  bool dtw_token_timestamps;
  int dtw_aheads_preset;
  int dtw_n_top;
  struct {
    std::size_t n_heads;
    const void* heads;
  } dtw_aheads;
  std::size_t dtw_mem_size;
};
static_assert(sizeof(ContextParams) == 48);
static_assert(offsetof(ContextParams, dtw_n_top) == 16);
static_assert(offsetof(ContextParams, dtw_mem_size) == 40);

using NewSegmentCallback = void (*)(whisper_context*, whisper_state*, int n_new, void* user);
using ProgressCallback = void (*)(whisper_context*, whisper_state*, int percent, void* user);
using EncoderBeginCallback = bool (*)(whisper_context*, whisper_state*, void* user);
using AbortCallback = bool (*)(void* user);

struct VadParams {
  float threshold;
  int min_speech_duration_ms;
  int min_silence_duration_ms;
  float max_speech_duration_s;
  int speech_pad_ms;
  float samples_overlap;
};
static_assert(sizeof(VadParams) == 24);

inline constexpr int sampling_greedy = 0;
inline constexpr int sampling_beam_search = 1;

struct FullParams {
  int strategy;
  int n_threads;
  int n_max_text_ctx;
  int offset_ms;
  int duration_ms;
  bool translate;
  bool no_context;
  bool no_timestamps;
  bool single_segment;
  bool print_special;
  bool print_progress;
  bool print_realtime;
  bool print_timestamps;
  bool token_timestamps;
  float thold_pt;
  float thold_ptsum;
  int max_len;
  bool split_on_word;
  int max_tokens;
  bool debug_mode;
  int audio_ctx;
  bool tdrz_enable;
  const char* suppress_regex;
  const char* initial_prompt;
  bool carry_initial_prompt;
  const whisper_token* prompt_tokens;
  int prompt_n_tokens;
  const char* language;
  bool detect_language;
  bool suppress_blank;
  bool suppress_nst;
  float temperature;
  float max_initial_ts;
  float length_penalty;
  float temperature_inc;
  float entropy_thold;
  float logprob_thold;
  float no_speech_thold;
  struct {
    int best_of;
  } greedy;
  struct {
    int beam_size;
    float patience;
  } beam_search;
  NewSegmentCallback new_segment_callback;
  void* new_segment_callback_user_data;
  ProgressCallback progress_callback;
  void* progress_callback_user_data;
  EncoderBeginCallback encoder_begin_callback;
  void* encoder_begin_callback_user_data;
  AbortCallback abort_callback;
  void* abort_callback_user_data;
  void* logits_filter_callback;
  void* logits_filter_callback_user_data;
  const void** grammar_rules;
  std::size_t n_grammar_rules;
  std::size_t i_start_rule;
  float grammar_penalty;
  bool vad;
  const char* vad_model_path;
  VadParams vad_params;
};
static_assert(sizeof(FullParams) == 304);
static_assert(offsetof(FullParams, thold_pt) == 32);
static_assert(offsetof(FullParams, suppress_regex) == 64);
static_assert(offsetof(FullParams, carry_initial_prompt) == 80);
static_assert(offsetof(FullParams, prompt_tokens) == 88);
static_assert(offsetof(FullParams, language) == 104);
static_assert(offsetof(FullParams, suppress_nst) == 114);
static_assert(offsetof(FullParams, temperature) == 116);
static_assert(offsetof(FullParams, greedy) == 144);
static_assert(offsetof(FullParams, beam_search) == 148);
static_assert(offsetof(FullParams, new_segment_callback) == 160);
static_assert(offsetof(FullParams, abort_callback) == 208);
static_assert(offsetof(FullParams, grammar_penalty) == 264);
static_assert(offsetof(FullParams, vad_model_path) == 272);
static_assert(offsetof(FullParams, vad_params) == 280);

// What the library keeps of one token of a segment (whisper_token_data).
struct TokenData {
  whisper_token id;
  whisper_token tid;
  float p;
  float plog;
  float pt;
  float ptsum;
  std::int64_t t0;  // centiseconds from the start of the run's samples, as the decoder placed the token
  std::int64_t t1;
  std::int64_t t_dtw;
  float vlen;
};
static_assert(offsetof(TokenData, t0) == 24);
static_assert(offsetof(TokenData, t1) == 32);
static_assert(sizeof(TokenData) == 56);

// The functions of a loaded library. Every pointer is set once the self-check passed.
struct WhisperApi {
  const char* (*version)();
  const char* (*print_system_info)();
  void (*log_set)(void (*callback)(int level, const char* text, void* user), void* user);
  ContextParams (*context_default_params)();
  whisper_context* (*init_from_file_with_params_no_state)(const char* path, ContextParams params);
  whisper_state* (*init_state)(whisper_context*);
  void (*free)(whisper_context*);
  void (*free_state)(whisper_state*);
  FullParams (*full_default_params)(int strategy);
  int (*full_with_state)(whisper_context*, whisper_state*, FullParams params, const float* samples, int n_samples);
  int (*full_n_segments_from_state)(whisper_state*);
  const char* (*full_get_segment_text_from_state)(whisper_state*, int i_segment);
  // A segment's start and end in centiseconds from the start of the run's samples.
  std::int64_t (*full_get_segment_t0_from_state)(whisper_state*, int i_segment);
  std::int64_t (*full_get_segment_t1_from_state)(whisper_state*, int i_segment);
  // A segment's tokens, the timestamps and other special tokens among them (ids from the end of
  // text token on).
  int (*full_n_tokens_from_state)(whisper_state*, int i_segment);
  const char* (*full_get_token_text_from_state)(whisper_context*, whisper_state*, int i_segment, int i_token);
  TokenData (*full_get_token_data_from_state)(whisper_state*, int i_segment, int i_token);
  whisper_token (*token_eot)(whisper_context*);
  // One decoder step over the window the state encoded last, and the scores of the vocabulary's
  // tokens after its last token (n_vocab of them).
  int (*decode_with_state)(whisper_context*, whisper_state*, const whisper_token* tokens, int n_tokens, int n_past,
                           int n_threads);
  float* (*get_logits_from_state)(whisper_state*);
  int (*n_vocab)(whisper_context*);
  whisper_token (*token_sot)(whisper_context*);
  whisper_token (*token_nosp)(whisper_context*);
  // Answers the number of tokens, or minus the number needed when `n_max_tokens` is too small.
  int (*tokenize)(whisper_context*, const char* text, whisper_token* tokens, int n_max_tokens);
  // The id of a language given by its code ("de") or name ("german"); -1 for one it does not know.
  int (*lang_id)(const char* code_or_name);
};

struct WhisperLibrary {
  std::filesystem::path folder;  // empty when it came from the system library folders
  std::string version;
  WhisperApi api;
};

// The library files, in the order they are opened.
inline constexpr const char* whisper_library_files[] = {"libggml-base.so.0", "libggml-cpu.so.0", "libggml.so.0",
                                                        "libwhisper.so.1"};

// Whether `version` (what whisper_version answers) is a release this program's layouts fit.
bool supported_whisper_version(std::string_view version);

// Where the library is looked for: `TOVRINAX_WHISPER_DIR` when set and not empty; else the
// program's own folder when libwhisper.so.1 lies there; else none (the system library folders).
std::optional<std::filesystem::path> whisper_library_folder();

// Sets the variables whisper.cpp and ggml read for the whole process: ggml's terminate handler
// attaches no debugger, the libraries log only errors, and ggml's OpenMP threads wait for one
// another asleep. Call before any other thread starts (changing the environment while another
// thread reads it can crash that thread) and before libgomp is mapped: it reads how its threads
// wait once, as it initializes, which is why nothing the program links at start may need it.
void prepare_whisper_environment();

// Opens the four files of `folder` (or, without one, by name from the system library folders) in
// dependency order, sets GGML_NO_BACKTRACE first, routes the library's log into ours, and runs
// the self-check: whisper_version must name a release from 1.9.1 to 1.9.3 (or its "-dev" string,
// a plain build of the tag), and the default parameters must read as those releases write them. The error is the reason the
// engine is unavailable: the loader's text, "unsupported release ..." or "layout check failed ...".
// Not cached: each call opens again (the system keeps one copy of each file).
std::expected<WhisperLibrary, std::string> open_whisper_library(const std::optional<std::filesystem::path>& folder);

// The process-wide library, opened on first use from `whisper_library_folder()`; the outcome
// (success or the reason) is kept for the whole process. The reference stays valid.
const std::expected<WhisperLibrary, std::string>& whisper_library();

}  // namespace tovrinax::whisper
