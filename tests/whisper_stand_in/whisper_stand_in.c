/* Stand-in for whisper.cpp 1.9.3's shared library, built as libwhisper.so.1 with the three ggml
 * libraries beside it (libggml-base.so.0, libggml-cpu.so.0, libggml.so.0). It exports the
 * functions the engine calls, with the release's structure layouts, and its library dependencies
 * mirror the real chain (no RUNPATH), so it loads only the way the real one does: the ggml files
 * first, by full path.
 *
 * Built twice more: with STAND_IN_OLD_RELEASE, a 1.8.0 library (the older parameter layout, 8 bytes
 * shorter, without carry_initial_prompt); with STAND_IN_NO_VERSION as well, a 1.7 library, which
 * has no whisper_version.
 *
 * The test drives it with environment variables, read at each call:
 *   WHISPER_STAND_IN_VERSION   what whisper_version answers (default the release played)
 *   WHISPER_STAND_IN_SCRIPT    the segments of every 30-s window, "|"-separated (default
 *                              "one two|three four five")
 *   WHISPER_STAND_IN_STEP_MS   milliseconds each encoder and decoder step takes (default 0)
 *   WHISPER_STAND_IN_STEPS     steps per window (default 4)
 *   WHISPER_STAND_IN_CALLS     file that gets one line per whisper_full call with the parameters
 *                              it was given, and one per model load
 *   WHISPER_STAND_IN_FAIL      a number: whisper_full returns it without running
 *   WHISPER_STAND_IN_MODEL_MB  megabytes a loaded model holds, in many heap blocks with small
 *                              allocations between them that outlive the model
 * A model file is accepted when it starts with the legacy magic; anything else gives NULL, as the
 * real library does. Like the real library it ends the process when given n_threads < 1, when a
 * file ends inside its header or names a weight type the library does not know, and when a
 * transcription runs on no samples or on a model whose head counts do not divide its state size. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define EXPORT __attribute__((visibility("default")))

/* the ggml library this one depends on (see CMakeLists) */
extern int ggml_stand_in_marker(void);

typedef int32_t whisper_token;

struct whisper_context_params {
  bool use_gpu;
  bool flash_attn;
  int gpu_device;
  bool dtw_token_timestamps;
  int dtw_aheads_preset;
  int dtw_n_top;
  struct {
    size_t n_heads;
    const void *heads;
  } dtw_aheads;
  size_t dtw_mem_size;
};
_Static_assert(sizeof(struct whisper_context_params) == 48, "context params");
_Static_assert(offsetof(struct whisper_context_params, dtw_mem_size) == 40, "dtw_mem_size");

typedef void (*new_segment_cb)(void *ctx, void *state, int n_new, void *user);
typedef void (*progress_cb)(void *ctx, void *state, int progress, void *user);
typedef bool (*encoder_begin_cb)(void *ctx, void *state, void *user);
typedef bool (*abort_cb)(void *user);

struct whisper_vad_params {
  float threshold;
  int min_speech_duration_ms;
  int min_silence_duration_ms;
  float max_speech_duration_s;
  int speech_pad_ms;
  float samples_overlap;
};

struct whisper_full_params {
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
  const char *suppress_regex;
  const char *initial_prompt;
#ifndef STAND_IN_OLD_RELEASE
  bool carry_initial_prompt;
#endif
  const whisper_token *prompt_tokens;
  int prompt_n_tokens;
  const char *language;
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
  new_segment_cb new_segment_callback;
  void *new_segment_callback_user_data;
  progress_cb progress_callback;
  void *progress_callback_user_data;
  encoder_begin_cb encoder_begin_callback;
  void *encoder_begin_callback_user_data;
  abort_cb abort_callback;
  void *abort_callback_user_data;
  void *logits_filter_callback;
  void *logits_filter_callback_user_data;
  const void **grammar_rules;
  size_t n_grammar_rules;
  size_t i_start_rule;
  float grammar_penalty;
  bool vad;
  const char *vad_model_path;
  struct whisper_vad_params vad_params;
};
#ifndef STAND_IN_OLD_RELEASE
_Static_assert(sizeof(struct whisper_full_params) == 304, "full params");
_Static_assert(offsetof(struct whisper_full_params, prompt_tokens) == 88, "prompt_tokens");
_Static_assert(offsetof(struct whisper_full_params, language) == 104, "language");
_Static_assert(offsetof(struct whisper_full_params, beam_search) == 148, "beam_search");
_Static_assert(offsetof(struct whisper_full_params, abort_callback) == 208, "abort");
_Static_assert(offsetof(struct whisper_full_params, vad_params) == 280, "vad");
#else
_Static_assert(sizeof(struct whisper_full_params) == 296, "old full params");
#endif

#define MAX_SEGMENTS 256
#define MAX_TEXT 512

struct whisper_context {
  int number;
  int is_multilingual;
  int32_t hparams[11];
  int n_blocks;
  void **blocks;
};

/* the "ftype" values (modulo 1000) that the library's ggml maps to a weight type */
static bool known_weight_type(int32_t ftype) {
  if (ftype < 0) return false;
  ftype %= 1000;
  return (ftype >= 0 && ftype <= 3) || (ftype >= 7 && ftype <= 27);
}

/* States and contexts are recorded by a number of their own, in the order they were made. */
static int next_state_number = 1;
static int next_context_number = 1;

struct whisper_state {
  int number;
  int n_segments;
  char text[MAX_SEGMENTS][MAX_TEXT];
  int64_t t0[MAX_SEGMENTS], t1[MAX_SEGMENTS]; /* centiseconds, as the real library gives them */
  int lang_id;
};

static const char *env_or(const char *name, const char *fallback) {
  const char *value = getenv(name);
  return value && *value ? value : fallback;
}

static int env_int(const char *name, int fallback) {
  const char *value = getenv(name);
  return value && *value ? atoi(value) : fallback;
}

static void record_call(const char *line) {
  const char *path = getenv("WHISPER_STAND_IN_CALLS");
  if (!path || !*path) return;
  FILE *file = fopen(path, "a");
  if (!file) return;
  fputs(line, file);
  fputc('\n', file);
  fclose(file);
}

static void sleep_ms(int ms) {
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static void (*log_callback)(int level, const char *text, void *user);
static void *log_user;

static void log_line(int level, const char *text) {
  if (log_callback)
    log_callback(level, text, log_user);
  else
    fprintf(stderr, "%s", text);
}

static const char *const languages[] = {"en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr"};
static const char *const language_names[] = {"english", "chinese", "german", "spanish", "russian",
                                             "korean",  "french",  "japanese", "portuguese", "turkish"};
#define N_LANGUAGES (int)(sizeof languages / sizeof languages[0])

#ifndef STAND_IN_OLD_RELEASE
#define STAND_IN_RELEASE "1.9.3"
#else
#define STAND_IN_RELEASE "1.8.0"
#endif
#ifndef STAND_IN_NO_VERSION
EXPORT const char *whisper_version(void) { return env_or("WHISPER_STAND_IN_VERSION", STAND_IN_RELEASE); }
#endif

EXPORT const char *whisper_print_system_info(void) {
  return ggml_stand_in_marker() ? "WHISPER : COREML = 0 | OPENVINO = 0 | CPU : STAND-IN = 1 |" : "";
}

EXPORT void whisper_log_set(void (*cb)(int, const char *, void *), void *user) {
  log_callback = cb;
  log_user = user;
}

EXPORT struct whisper_context_params whisper_context_default_params(void) {
  struct whisper_context_params p;
  memset(&p, 0, sizeof p);
  p.use_gpu = true;
  p.flash_attn = true;
  p.dtw_n_top = -1;
  p.dtw_mem_size = 134217728;
  return p;
}

EXPORT struct whisper_full_params whisper_full_default_params(int strategy) {
  struct whisper_full_params p;
  memset(&p, 0, sizeof p);
  p.strategy = strategy;
  p.n_threads = 4;
  p.n_max_text_ctx = 16384;
  p.no_context = true;
  p.print_progress = true;
  p.print_timestamps = true;
  p.thold_pt = 0.01f;
  p.thold_ptsum = 0.01f;
  p.language = "en";
  p.suppress_blank = true;
  p.max_initial_ts = 1.0f;
  p.length_penalty = -1.0f;
  p.temperature_inc = 0.2f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.6f;
  p.greedy.best_of = strategy == 0 ? 5 : -1;
  p.beam_search.beam_size = strategy == 1 ? 5 : -1;
  p.beam_search.patience = -1.0f;
  p.grammar_penalty = 100.0f;
  p.vad_params.threshold = 0.5f;
  p.vad_params.min_speech_duration_ms = 250;
  p.vad_params.min_silence_duration_ms = 100;
  p.vad_params.max_speech_duration_s = 3.4028235e38f;
  p.vad_params.speech_pad_ms = 30;
  p.vad_params.samples_overlap = 0.1f;
  return p;
}

static void *kept_allocations; /* a chain of small blocks that live as long as the library */

static struct whisper_context *init_from_file(const char *path, struct whisper_context_params params) {
  char line[1200];
  snprintf(line, sizeof line, "load path=%s use_gpu=%d flash_attn=%d dtw=%d", path, params.use_gpu,
           params.flash_attn, params.dtw_token_timestamps);
  record_call(line);
  FILE *file = fopen(path, "rb");
  if (!file) {
    log_line(4, "whisper_model_load: failed to open model file\n");
    return NULL;
  }
  unsigned char magic[4];
  size_t got = fread(magic, 1, 4, file);
  if (got != 4 || memcmp(magic, "lmgg", 4) != 0) {
    fclose(file);
    log_line(4, "whisper_model_load: invalid model data (bad magic)\n");
    return NULL;
  }
  int32_t hparams[11];
  got = fread(hparams, 4, 11, file);
  fclose(file);
  /* the real library throws out of its loader here, which ends the process */
  if (got != 11) abort();
  if (!known_weight_type(hparams[10])) abort(); /* GGML_ASSERT(wtype != GGML_TYPE_COUNT) */
  log_line(2, "whisper_model_load: loading model\n");
  struct whisper_context *ctx = calloc(1, sizeof *ctx);
  ctx->number = __atomic_fetch_add(&next_context_number, 1, __ATOMIC_RELAXED);
  ctx->is_multilingual = hparams[0] >= 51865;
  memcpy(ctx->hparams, hparams, sizeof hparams);
  ctx->n_blocks = env_int("WHISPER_STAND_IN_MODEL_MB", 0) * 16;
  ctx->blocks = calloc(ctx->n_blocks > 0 ? (size_t)ctx->n_blocks : 1, sizeof(void *));
  for (int i = 0; i < ctx->n_blocks; ++i) {
    ctx->blocks[i] = malloc(65536 - 64);
    memset(ctx->blocks[i], 1, 65536 - 64);
    /* kept on purpose, as the library's own small allocations are: the freed blocks between
     * them cannot merge into the top of the heap, so free() alone returns nothing */
    void **kept = malloc(200);
    *kept = kept_allocations;
    kept_allocations = kept;
  }
  return ctx;
}

EXPORT struct whisper_context *whisper_init_from_file_with_params(const char *path,
                                                                  struct whisper_context_params params) {
  return init_from_file(path, params);
}

EXPORT struct whisper_context *whisper_init_from_file_with_params_no_state(const char *path,
                                                                           struct whisper_context_params params) {
  return init_from_file(path, params);
}

EXPORT struct whisper_state *whisper_init_state(struct whisper_context *ctx) {
  struct whisper_state *state = calloc(1, sizeof(struct whisper_state));
  state->number = __atomic_fetch_add(&next_state_number, 1, __ATOMIC_RELAXED);
  char line[64];
  snprintf(line, sizeof line, "init_state %d context=%d", state->number, ctx->number);
  record_call(line);
  return state;
}

EXPORT void whisper_free_state(struct whisper_state *state) {
  if (!state) return;
  char line[64];
  snprintf(line, sizeof line, "free_state %d", state->number);
  record_call(line);
  free(state);
}

EXPORT void whisper_free(struct whisper_context *ctx) {
  if (!ctx) return;
  char line[64];
  snprintf(line, sizeof line, "free_context %d", ctx->number);
  record_call(line);
  for (int i = 0; i < ctx->n_blocks; ++i) free(ctx->blocks[i]);
  free(ctx->blocks);
  free(ctx);
}

/* One token per started group of 4 bytes; -needed when the space is too small. */
EXPORT int whisper_tokenize(struct whisper_context *ctx, const char *text, whisper_token *tokens, int n_max_tokens) {
  (void)ctx;
  int needed = (int)((strlen(text) + 3) / 4);
  if (needed > n_max_tokens) return -needed;
  for (int i = 0; i < needed; ++i) tokens[i] = 1000 + i;
  return needed;
}

EXPORT int whisper_lang_max_id(void) { return N_LANGUAGES - 1; }

EXPORT int whisper_lang_id(const char *lang) {
  for (int i = 0; i < N_LANGUAGES; ++i)
    if (strcmp(lang, languages[i]) == 0 || strcmp(lang, language_names[i]) == 0) return i;
  log_line(4, "whisper_lang_id: unknown language\n");
  return -1;
}

EXPORT const char *whisper_lang_str(int id) { return id >= 0 && id < N_LANGUAGES ? languages[id] : NULL; }

EXPORT int whisper_full_with_state(struct whisper_context *ctx, struct whisper_state *state,
                                   struct whisper_full_params params, const float *samples, int n_samples) {
  (void)samples;
  if (params.n_threads < 1) abort(); /* the real library throws std::length_error here */
  /* a fresh state's spectrogram length is never set for empty input: the real library reads it */
  if (n_samples == 0) abort();
  /* the attention reshapes assert when the heads do not divide the state */
  if (ctx->hparams[2] % ctx->hparams[3] != 0 || ctx->hparams[6] % ctx->hparams[7] != 0) abort();
  char line[2048];
  snprintf(line, sizeof line,
           "full strategy=%d threads=%d beam=%d patience=%.2f language=%s translate=%d prompt_tokens=%d "
           "no_timestamps=%d single_segment=%d token_timestamps=%d max_len=%d suppress_blank=%d suppress_nst=%d "
           "temperature=%.2f max_initial_ts=%.2f entropy=%.2f logprob=%.2f no_speech=%.2f print=%d%d%d%d abort=%d "
           "samples=%d",
           params.strategy, params.n_threads, params.beam_search.beam_size, params.beam_search.patience,
           params.language ? params.language : "(null)", params.translate, params.prompt_n_tokens,
           params.no_timestamps, params.single_segment, params.token_timestamps, params.max_len,
           params.suppress_blank, params.suppress_nst, params.temperature, params.max_initial_ts,
           params.entropy_thold, params.logprob_thold, params.no_speech_thold, params.print_special,
           params.print_progress, params.print_realtime, params.print_timestamps, params.abort_callback != NULL,
           n_samples);
  record_call(line);
  int fail = env_int("WHISPER_STAND_IN_FAIL", 0);
  /* where the real library cannot make the decoders' cache it frees the state before failing */
  if (fail == -7) whisper_free_state(state);
  if (fail) return fail;

  state->n_segments = 0;
  const char *language = params.language;
  state->lang_id = (language && *language && strcmp(language, "auto") != 0) ? whisper_lang_id(language) : 0;

  const char *script = env_or("WHISPER_STAND_IN_SCRIPT", "one two|three four five");
  int step_ms = env_int("WHISPER_STAND_IN_STEP_MS", 0);
  int steps = env_int("WHISPER_STAND_IN_STEPS", 4);
  int windows = n_samples <= 1600 ? 0 : (n_samples + 480000 - 1) / 480000;
  for (int w = 0; w < windows; ++w) {
    if (params.progress_callback)
      params.progress_callback(ctx, state, w * 100 / windows, params.progress_callback_user_data);
    if (params.encoder_begin_callback &&
        !params.encoder_begin_callback(ctx, state, params.encoder_begin_callback_user_data))
      return 0;
    for (int s = 0; s < steps; ++s) {
      sleep_ms(step_ms);
      if (params.abort_callback && params.abort_callback(params.abort_callback_user_data))
        return s == 0 ? -6 : (s == 1 ? -8 : -9);
    }
    int before = state->n_segments;
    /* The window's segments share its length evenly, in centiseconds of the input. */
    int64_t window_start = (int64_t)w * 3000;
    int64_t window_end = (int64_t)(w + 1) * 3000;
    if (window_end > n_samples / 160) window_end = n_samples / 160;
    int in_window = 1;
    for (const char *c = script; *c; ++c) in_window += *c == '|';
    const char *start = script;
    while (*start && state->n_segments < MAX_SEGMENTS) {
      const char *end = strchr(start, '|');
      size_t len = end ? (size_t)(end - start) : strlen(start);
      if (len >= MAX_TEXT) len = MAX_TEXT - 1;
      /* the real library hands segment texts with a leading space */
      state->text[state->n_segments][0] = ' ';
      memcpy(state->text[state->n_segments] + 1, start, len < MAX_TEXT - 1 ? len : MAX_TEXT - 2);
      state->text[state->n_segments][len + 1 < MAX_TEXT ? len + 1 : MAX_TEXT - 1] = 0;
      int k = state->n_segments - before;
      state->t0[state->n_segments] = window_start + (window_end - window_start) * k / in_window;
      state->t1[state->n_segments] = window_start + (window_end - window_start) * (k + 1) / in_window;
      state->n_segments++;
      if (!end) break;
      start = end + 1;
    }
    if (params.new_segment_callback && state->n_segments > before)
      params.new_segment_callback(ctx, state, state->n_segments - before, params.new_segment_callback_user_data);
  }
  if (params.progress_callback) params.progress_callback(ctx, state, 100, params.progress_callback_user_data);
  return 0;
}

EXPORT int whisper_full_n_segments_from_state(struct whisper_state *state) { return state->n_segments; }

EXPORT const char *whisper_full_get_segment_text_from_state(struct whisper_state *state, int i) {
  return state->text[i];
}

EXPORT int64_t whisper_full_get_segment_t0_from_state(struct whisper_state *state, int i) { return state->t0[i]; }

EXPORT int64_t whisper_full_get_segment_t1_from_state(struct whisper_state *state, int i) { return state->t1[i]; }

/* Each segment is one token holding its whole text, at the segment's times. */
struct whisper_token_data {
  whisper_token id, tid;
  float p, plog, pt, ptsum;
  int64_t t0, t1, t_dtw;
  float vlen;
};

EXPORT int whisper_full_n_tokens_from_state(struct whisper_state *state, int i) {
  (void)state;
  (void)i;
  return 1;
}

EXPORT const char *whisper_full_get_token_text_from_state(struct whisper_context *ctx, struct whisper_state *state, int i,
                                                          int j) {
  (void)ctx;
  (void)j;
  return state->text[i];
}

EXPORT struct whisper_token_data whisper_full_get_token_data_from_state(struct whisper_state *state, int i, int j) {
  (void)j;
  struct whisper_token_data data = {0};
  data.t0 = state->t0[i];
  data.t1 = state->t1[i];
  return data;
}

EXPORT whisper_token whisper_token_eot(struct whisper_context *ctx) {
  (void)ctx;
  return 50257;
}

/* A decoder step over the last window scores every token alike: the script is never taken for a
 * window without speech. */
#define STAND_IN_VOCABULARY 51865
EXPORT int whisper_n_vocab(struct whisper_context *ctx) {
  (void)ctx;
  return STAND_IN_VOCABULARY;
}
EXPORT whisper_token whisper_token_sot(struct whisper_context *ctx) {
  (void)ctx;
  return 50258;
}
EXPORT whisper_token whisper_token_nosp(struct whisper_context *ctx) {
  (void)ctx;
  return 50362;
}
EXPORT int whisper_decode_with_state(struct whisper_context *ctx, struct whisper_state *state, const whisper_token *tokens,
                                     int n_tokens, int n_past, int n_threads) {
  (void)ctx;
  (void)state;
  (void)tokens;
  (void)n_tokens;
  (void)n_past;
  if (n_threads < 1) abort();
  return 0;
}
EXPORT float *whisper_get_logits_from_state(struct whisper_state *state) {
  (void)state;
  static float logits[STAND_IN_VOCABULARY];
  return logits;
}

EXPORT int whisper_full_lang_id_from_state(struct whisper_state *state) { return state->lang_id; }

EXPORT int whisper_is_multilingual(struct whisper_context *ctx) { return ctx->is_multilingual; }
