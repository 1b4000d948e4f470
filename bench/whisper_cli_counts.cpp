// Linked into the bench's whisper-cli in front of the library's
// whisper_full_parallel (the linker's
// --wrap): it counts the model's encoder and decoder runs where the library
// reports the end of each, as the speech engine counts its own, chaining the
// program's own callbacks, and prints the counts on standard error once the run
// is over. The program's work is unchanged.
#include <atomic>
#include <cstdio>

#include "whisper.h"

extern "C" int __real_whisper_full_parallel(whisper_context* ctx, whisper_full_params params, const float* samples,
                                            int n_samples, int n_processors);

namespace {
struct Counted {
  ggml_abort_callback abort = nullptr;
  void* abort_data = nullptr;
  whisper_encoder_begin_callback encoder_begin = nullptr;
  void* encoder_begin_data = nullptr;
  std::atomic<int> model_runs{0};
  std::atomic<int> encoder_runs{0};
};

bool count_model_run(void* user) {
  auto* counted = static_cast<Counted*>(user);
  ++counted->model_runs;
  return counted->abort && counted->abort(counted->abort_data);
}

bool count_encoder_run(whisper_context* ctx, whisper_state* state, void* user) {
  auto* counted = static_cast<Counted*>(user);
  ++counted->encoder_runs;
  return !counted->encoder_begin || counted->encoder_begin(ctx, state, counted->encoder_begin_data);
}
}  // namespace

extern "C" int __wrap_whisper_full_parallel(whisper_context* ctx, whisper_full_params params, const float* samples,
                                            int n_samples, int n_processors) {
  Counted counted;
  counted.abort = params.abort_callback;
  counted.abort_data = params.abort_callback_user_data;
  counted.encoder_begin = params.encoder_begin_callback;
  counted.encoder_begin_data = params.encoder_begin_callback_user_data;
  params.abort_callback = &count_model_run;
  params.abort_callback_user_data = &counted;
  params.encoder_begin_callback = &count_encoder_run;
  params.encoder_begin_callback_user_data = &counted;
  const int code = __real_whisper_full_parallel(ctx, params, samples, n_samples, n_processors);
  std::fprintf(stderr, "model runs counted: %d encoder runs, %d decoder runs\n", counted.encoder_runs.load(),
               counted.model_runs.load() - counted.encoder_runs.load());
  return code;
}
