#include "whisper_engine/whisper_library.hpp"

#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "records/caught.hpp"
#include "records/compute_threads.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace fs = std::filesystem;

namespace tovrinax::whisper {
namespace {

constexpr std::string_view whisper_library_log = "app_lib::whisper_engine::whisper_engine";

// The library's own log: warnings and errors go to our log as warnings, the rest (about 30 lines
// for each model load) at debug level. Level 5 continues the previous line and is logged alone.
void library_log(int level, const char* text, void*) {
  if (!text) return;
  std::string_view line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) return;
  if (level == 3 || level == 4)
    LOG_WARN(whisper_library_log, "whisper.cpp: {}", line);
  else
    LOG_DEBUG(whisper_library_log, "whisper.cpp: {}", line);
}

template <class F>
bool find_symbol(void* handle, const char* name, F& out, std::string& missing) {
  void* symbol = platform::shared_library_symbol(handle, name);
  if (!symbol) {
    if (missing.empty()) missing = name;
    return false;
  }
  out = reinterpret_cast<F>(symbol);
  return true;
}

// The numbers a 1.9.1 to 1.9.3 library writes into its default parameters. A library of another layout
// puts other fields at these offsets, so they are compared before any pointer field is touched.
std::optional<std::string> layout_mismatch(const WhisperApi& api) {
  FullParams full;
  std::memset(&full, 0, sizeof full);
  full = api.full_default_params(sampling_greedy);
  struct Check {
    const char* name;
    bool ok;
  };
  const Check checks[] = {
      {"n_max_text_ctx", full.n_max_text_ctx == 16384},
      {"thold_pt", full.thold_pt == 0.01f},
      {"max_initial_ts", full.max_initial_ts == 1.0f},
      {"temperature_inc", full.temperature_inc == 0.2f},
      {"entropy_thold", full.entropy_thold == 2.4f},
      {"logprob_thold", full.logprob_thold == -1.0f},
      {"no_speech_thold", full.no_speech_thold == 0.6f},
      {"greedy.best_of", full.greedy.best_of == 5},
      {"beam_search.beam_size", full.beam_search.beam_size == -1},
      {"grammar_penalty", full.grammar_penalty == 100.0f},
      {"vad_params.threshold", full.vad_params.threshold == 0.5f},
      {"vad_params.speech_pad_ms", full.vad_params.speech_pad_ms == 30},
  };
  for (const Check& check : checks)
    if (!check.ok) return std::string("whisper_full_params.") + check.name;
  if (!full.language || std::strcmp(full.language, "en") != 0) return std::string("whisper_full_params.language");
  ContextParams context = api.context_default_params();
  if (context.dtw_n_top != -1) return std::string("whisper_context_params.dtw_n_top");
  if (context.dtw_mem_size != 134217728) return std::string("whisper_context_params.dtw_mem_size");
  return std::nullopt;
}

}  // namespace

bool supported_whisper_version(std::string_view version) {
  // 1.9.1 to 1.9.3 share every layout this program reads; "-dev" is what a plain build of a tag says.
  if (version.ends_with("-dev")) version.remove_suffix(4);
  return version == "1.9.1" || version == "1.9.2" || version == "1.9.3";
}

std::optional<fs::path> whisper_library_folder() {
  if (const char* dir = std::getenv("TOVRINAX_WHISPER_DIR"); dir && *dir) return fs::path(dir);
  fs::path exe = platform::current_exe();
  if (!exe.empty()) {
    std::error_code ec;
    if (fs::exists(exe.parent_path() / "libwhisper.so.1", ec)) return exe.parent_path();
  }
  return std::nullopt;
}

void prepare_whisper_environment() {
  ::setenv("GGML_NO_BACKTRACE", "1", 0);
  ::setenv("GGML_METAL_LOG_LEVEL", "1", 1);
  ::setenv("WHISPER_LOG_LEVEL", "1", 1);
  // ggml's threads wait for one another at every step of a run. libgomp's default has them spin
  // long first, so on a busy machine a waiting thread takes the processor from the very thread it
  // waits for: a run of four threads beside a machine loaded to twice its processors took over
  // 400 s spinning and 6 s asleep. Asleep at once, every step pays for waking the threads: the
  // real base model took 6.5 s for 30 s of speech on seven idle threads, where one thread took
  // 4.6 s and seven spinning briefly 2.1 s. So they spin briefly (5000 turns) and then sleep, and
  // the thread count follows the share of the processors they get (ComputeThreads): beside a
  // loaded machine one thread, as fast as the best count. A choice of the user's is kept (the
  // policy, or GOMP_SPINCOUNT, which libgomp prefers to it). The helpers started from here inherit it.
  set_short_spin_unless_chosen();
}

std::expected<WhisperLibrary, std::string> open_whisper_library(const std::optional<fs::path>& folder) {
  void* handle = nullptr;
  for (const char* file : whisper_library_files) {
    std::string path = folder ? (*folder / file).string() : std::string(file);
    // The handles stay open for the rest of the process: the engine's contexts live in them.
    auto opened = TRY(platform::open_shared_library(path.c_str()));
    handle = opened;
  }

  WhisperLibrary library;
  library.folder = folder.value_or(fs::path());
  WhisperApi& api = library.api;
  std::string missing;
  if (!find_symbol(handle, "whisper_version", api.version, missing))
    return std::unexpected(std::string("unsupported release: whisper.cpp older than 1.8.0 (no whisper_version); "
                                       "this program needs 1.9.1 to 1.9.3"));
  library.version = api.version() ? api.version() : "";
  if (!supported_whisper_version(library.version))
    return std::unexpected("unsupported release: whisper.cpp " + library.version + "; this program needs 1.9.1 to 1.9.3");

  find_symbol(handle, "whisper_print_system_info", api.print_system_info, missing);
  find_symbol(handle, "whisper_log_set", api.log_set, missing);
  find_symbol(handle, "whisper_context_default_params", api.context_default_params, missing);
  find_symbol(handle, "whisper_init_from_file_with_params_no_state", api.init_from_file_with_params_no_state, missing);
  find_symbol(handle, "whisper_init_state", api.init_state, missing);
  find_symbol(handle, "whisper_free", api.free, missing);
  find_symbol(handle, "whisper_free_state", api.free_state, missing);
  find_symbol(handle, "whisper_full_default_params", api.full_default_params, missing);
  find_symbol(handle, "whisper_full_with_state", api.full_with_state, missing);
  find_symbol(handle, "whisper_full_n_segments_from_state", api.full_n_segments_from_state, missing);
  find_symbol(handle, "whisper_full_get_segment_text_from_state", api.full_get_segment_text_from_state, missing);
  find_symbol(handle, "whisper_full_get_segment_t0_from_state", api.full_get_segment_t0_from_state, missing);
  find_symbol(handle, "whisper_full_get_segment_t1_from_state", api.full_get_segment_t1_from_state, missing);
  find_symbol(handle, "whisper_full_n_tokens_from_state", api.full_n_tokens_from_state, missing);
  find_symbol(handle, "whisper_full_get_token_text_from_state", api.full_get_token_text_from_state, missing);
  find_symbol(handle, "whisper_full_get_token_data_from_state", api.full_get_token_data_from_state, missing);
  find_symbol(handle, "whisper_token_eot", api.token_eot, missing);
  find_symbol(handle, "whisper_decode_with_state", api.decode_with_state, missing);
  find_symbol(handle, "whisper_get_logits_from_state", api.get_logits_from_state, missing);
  find_symbol(handle, "whisper_n_vocab", api.n_vocab, missing);
  find_symbol(handle, "whisper_token_sot", api.token_sot, missing);
  find_symbol(handle, "whisper_token_nosp", api.token_nosp, missing);
  find_symbol(handle, "whisper_tokenize", api.tokenize, missing);
  find_symbol(handle, "whisper_lang_id", api.lang_id, missing);
  if (!missing.empty()) return std::unexpected("layout check failed: the library lacks " + missing);

  // Before the first model load, which logs about 30 lines on its own.
  api.log_set(&library_log, nullptr);
  if (auto field = layout_mismatch(api))
    return std::unexpected("layout check failed: " + *field + " does not read as whisper.cpp 1.9.1 to 1.9.3 writes it");
  return library;
}

const std::expected<WhisperLibrary, std::string>& whisper_library() {
  // One outcome per folder: the folder only changes when a test points the program elsewhere.
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<std::expected<WhisperLibrary, std::string>>> opened;
  std::lock_guard guard(lock);
  auto folder = whisper_library_folder();
  auto& slot = opened[folder ? folder->string() : std::string()];
  if (!slot) {
    slot = std::make_unique<std::expected<WhisperLibrary, std::string>>(open_whisper_library(folder));
    if (*slot) {
      LOG_INFO(whisper_library_log, "whisper.cpp {} loaded from {}", (*slot)->version,
               folder ? folder->string() : std::string("the system library folders"));
      if ((*slot)->api.print_system_info)
        LOG_INFO(whisper_library_log, "whisper.cpp system info: {}", (*slot)->api.print_system_info());
    } else {
      LOG_WARN(whisper_library_log, "whisper.cpp unavailable: {}", slot->error());
    }
  }
  return *slot;
}

}  // namespace tovrinax::whisper
