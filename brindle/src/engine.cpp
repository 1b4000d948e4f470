#include "engine.hpp"

#include "chat_prompt.hpp"
#include "records/answer_markup.hpp"

#include <fmt/format.h>
#include <llama.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brindle {
namespace {

namespace fs = std::filesystem;

// The length of `text` without the first bytes of a character that ends it unfinished: a token
// limit (or a stop) can end an answer after a token holding part of a character, whose other
// bytes the next token would have brought. Any other bytes stay as they are.
std::size_t without_cut_character(std::string_view text) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    std::size_t length = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

// llama.cpp's own messages: warnings and errors go to standard error (the desktop program's log);
// the last error is kept to say why a load or a context failed.
std::mutex last_error_mutex;
std::string last_error;

void on_llama_log(ggml_log_level level, const char* text, void*) {
  static ggml_log_level previous = GGML_LOG_LEVEL_INFO;
  if (level == GGML_LOG_LEVEL_CONT) level = previous;
  previous = level;
  if (level < GGML_LOG_LEVEL_WARN || !text) return;
  std::fprintf(stderr, "brindle: llama.cpp: %s", text);
  if (level == GGML_LOG_LEVEL_ERROR) {
    std::lock_guard lock(last_error_mutex);
    last_error = text;
    while (!last_error.empty() && (last_error.back() == '\n' || last_error.back() == ' ')) last_error.pop_back();
  }
}

std::string take_last_error() {
  std::lock_guard lock(last_error_mutex);
  return std::exchange(last_error, {});
}

// The reason llama.cpp gave, after the sentence that says what failed.
std::string with_reason(std::string sentence) {
  auto reason = take_last_error();
  return reason.empty() ? sentence : sentence + " (" + reason + ")";
}

std::uint64_t available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    meminfo >> kib;
    if (key == "MemAvailable:") return kib * 1024;
    meminfo.ignore(256, '\n');
  }
  return UINT64_MAX;
}

struct KvType {
  std::string_view name;
  ggml_type type;
  double bytes_per_value;
};
constexpr KvType kv_types[] = {
    {"f16", GGML_TYPE_F16, 2.0},
    {"q8_0", GGML_TYPE_Q8_0, 34.0 / 32},
    {"q4_0", GGML_TYPE_Q4_0, 18.0 / 32},
};

// The parts of a model gguf-split cut up ("name-00001-of-00003.gguf"), in order, from the first
// part's path; empty for any other file. llama.cpp finds the later parts itself only where the
// name ends in ".gguf" in small letters, and takes "name-00001-of-00003.GGUF", as a case-blind file
// system or another program may leave it, for a damaged file.
std::vector<std::string> split_parts(const std::string& path) {
  const fs::path file(path);
  const std::string stem = file.stem().string(), extension = file.extension().string();
  constexpr std::string_view first = "-00001-of-";
  constexpr std::size_t digits = 5;
  if (extension.size() != 5 || !std::equal(extension.begin(), extension.end(), ".gguf", [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      }))
    return {};
  if (stem.size() <= first.size() + digits) return {};
  const std::string_view tail = std::string_view(stem).substr(stem.size() - first.size() - digits);
  if (!tail.starts_with(first)) return {};
  int count = 0;
  for (char c : tail.substr(first.size())) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    count = count * 10 + (c - '0');
  }
  if (count < 2) return {};
  const std::string name = stem.substr(0, stem.size() - tail.size());
  std::vector<std::string> parts;
  for (int part = 1; part <= count; ++part)
    parts.push_back((file.parent_path() / fmt::format("{}-{:05}-of-{:05}{}", name, part, count, extension)).string());
  return parts;
}

constexpr std::uint32_t default_context = 4096;
constexpr std::uint32_t largest_batch = 2048;

std::string generation_interrupted(const Interrupt& interrupt) {
  if (interrupt.stop_requested()) return "The generation was stopped: the helper is shutting down";
  return fmt::format("No answer within the time limit of {} s", interrupt.limit.count());
}

// The same, named "timedOut" when the time limit ended it: the desktop program then says the
// answer took too long (a busy computer), not that the model failed.
GenerateFailure generation_interrupted_failure(const Interrupt& interrupt) {
  GenerateFailure failure(generation_interrupted(interrupt));
  if (!interrupt.stop_requested()) failure.kind = "timedOut";
  return failure;
}

}  // namespace

std::chrono::seconds answer_time_limit(std::uint64_t file_bytes) {
  return std::chrono::seconds(900 + 60 * (file_bytes / (1024ull * 1024 * 1024)));
}

int thread_count(unsigned machine_cores, unsigned own_cores, int processors, const char* omp_num_threads) {
  // On a larger machine one core is left to everything else: a thread of any other program that
  // takes a core from a generation's thread holds all of them up at the next barrier. A process
  // held to some of a machine's processors leaves the rest of the machine to the others and takes
  // all of its own: held to seven idle processors of fifteen, SmolLM2-360M answered a prompt of
  // 512 tokens with 128 in 1.19 s on seven threads, and the engine, which took six, in 1.22x that.
  int count = static_cast<int>(machine_cores > 4 ? machine_cores - 1 : machine_cores);
  count = std::min(count, static_cast<int>(own_cores));
  count = std::clamp(count, 1, std::max(processors, 1));
  if (omp_num_threads) {
    int most = std::atoi(omp_num_threads);
    if (most > 0) count = std::min(count, most);
  }
  return count;
}

int default_thread_count() {
  const auto usable = tovrinax::affinity_processors();
  if (usable.empty()) return 4;
  // Without the system's topology every processor counts as a core.
  const auto machine = tovrinax::machine_processors();
  const auto machine_cores = tovrinax::physical_cores_among(machine).value_or(std::max(machine.size(), usable.size()));
  const auto own_cores = tovrinax::physical_cores_among(usable).value_or(usable.size());
  return thread_count(static_cast<unsigned>(machine_cores), static_cast<unsigned>(own_cores), tovrinax::processors_to_get(),
                      std::getenv("OMP_NUM_THREADS"));
}

RequestThreads request_threads(int usual, tovrinax::ThreadWaits waits, std::optional<int> free, std::uint64_t parameters) {
  usual = std::max(usual, 1);
  const int prompt = waits == tovrinax::ThreadWaits::asleep ? usual : std::clamp(free.value_or(usual), 1, usual);
  if (waits == tovrinax::ThreadWaits::briefly) return {prompt, prompt};
  const bool crowded = waits == tovrinax::ThreadWaits::asleep && free && *free <= 0;
  const std::uint64_t parameters_per_thread = waits == tovrinax::ThreadWaits::spinning ? 400'000'000
                                              : crowded                                  ? 133'000'000
                                                                                         : 120'000'000;
  const int generation = static_cast<int>(std::clamp<std::uint64_t>(parameters / parameters_per_thread, 1, prompt));
  return {prompt, generation};
}

bool processors_seen_free(const RunSeen& last, int usual, std::chrono::steady_clock::time_point now) {
  constexpr std::chrono::seconds recent{1};
  return last.prompt_threads >= usual && last.busy >= tovrinax::shortest_telling_run &&
         last.share >= tovrinax::full_processor_share && now >= last.ended && now - last.ended <= recent;
}

AnswerThreads::AnswerThreads(int start, int most)
    : most_(std::max(most, 1)), now_(std::clamp(start, 1, most_)), base_(now_), best_(now_) {
  times_.reserve(window);
}

void AnswerThreads::took(std::chrono::nanoseconds took) {
  if (step_ == Step::settled) {
    if (++settled_for_ < settled_tokens) return;
    settled_for_ = 0;
    step_ = Step::measure;
    moved_ = Moved::not_yet;
    return;
  }
  times_.push_back(took);
  if (times_.size() < window) return;
  auto middle = times_.begin() + 1 + (times_.size() - 1) / 2;
  std::nth_element(times_.begin() + 1, middle, times_.end());
  const auto median = *middle;
  times_.clear();
  judge(median);
}

void AnswerThreads::judge(std::chrono::nanoseconds median) {
  const bool faster = median * 100 < base_time_ * 95;
  const bool looking = step_ == Step::measure;
  // At a later look, fewer threads only where the count it settled on has become slower.
  if (looking) down_too_ = best_time_.count() == 0 || median * 100 > best_time_ * 105;
  if (looking || median < best_time_) {
    best_ = now_;
    best_time_ = median;
  }
  auto settle = [&] {
    now_ = best_;
    step_ = Step::settled;
  };
  auto try_down = [&] {
    if (base_ > 1 && moved_ != Moved::up && down_too_) {
      now_ = base_ - 1;
      step_ = Step::down;
    } else {
      settle();
    }
  };
  // The count just timed is 5 % faster than the last: one more step the same way.
  auto go_on = [&](Moved way) {
    base_ = now_;
    base_time_ = median;
    moved_ = way;
    const int further = base_ + (way == Moved::up ? 1 : -1);
    if (further < 1 || further > most_) return settle();
    now_ = further;
  };
  switch (step_) {
    case Step::measure:
      base_ = now_;
      base_time_ = median;
      if (base_ < most_) {
        now_ = base_ + 1;
        step_ = Step::up;
      } else {
        try_down();
      }
      return;
    case Step::up:
      if (faster) return go_on(Moved::up);
      // No faster than the last, and no slower: the next count may gain what this one did not.
      if (now_ == base_ + 1 && median <= base_time_ && now_ < most_) {
        ++now_;
        return;
      }
      return try_down();
    case Step::down:
      return faster ? go_on(Moved::down) : settle();
    case Step::settled:
      return;
  }
}

void spin_briefly(char** argv) {
  // The program's own path rather than /proc/self/exe, which would name the process "exe".
  std::error_code error;
  const auto program = fs::read_symlink("/proc/self/exe", error);
  if (error || !tovrinax::set_short_spin_unless_chosen()) return;
  ::execv(program.c_str(), argv);
  ::unsetenv("GOMP_SPINCOUNT");
  std::perror("brindle: starting again with threads that spin briefly");
}

std::size_t find_stop(std::string_view text, const std::vector<std::string>& stops, std::size_t from) {
  std::size_t first = std::string_view::npos;
  for (const auto& stop : stops) {
    if (stop.empty()) continue;
    auto at = text.find(stop, from);
    if (at < first) first = at;
  }
  return first;
}

// A prompt of at least as many tokens as the context holds: its count, reckoned from the pieces
// counted when `estimated`.
struct PromptOverLimit {
  std::size_t tokens = 0;
  bool estimated = false;
};

struct Engine::State {
  std::optional<int> threads;
  int usual = 1;
  llama_model* model = nullptr;
  std::string model_path;
  llama_context* context = nullptr;
  std::uint32_t context_size = 0;
  ggml_type kv = GGML_TYPE_F16;
  // The last request's run, when it ended with an answer.
  std::optional<RunSeen> last_run;
  // The interrupt of the request under way, which llama.cpp's abort callback reads.
  const Interrupt* current = nullptr;
  // The last load failed on the file itself: it is no model llama.cpp can read.
  bool damaged = false;
  // The last load found a model that writes no answer a token after the other: one whose encoder
  // must read the whole input first (T5), or one without a decoder.
  bool not_chat = false;

  ~State() {
    if (context) llama_free(context);
    if (model) llama_model_free(model);
  }

  std::expected<void, std::string> load(const std::string& path, const Interrupt& interrupt);
  std::expected<void, GenerateFailure> prepare_context(std::uint32_t size, ggml_type type);
  std::expected<std::vector<llama_token>, std::string> tokenize(std::string_view text, bool add_special = true) const;
  // The prompt's tokens when fewer than `limit`; else how many it has, counted piece by piece.
  std::expected<std::variant<std::vector<llama_token>, PromptOverLimit>, std::string> tokenize_within(
      const std::string& text, std::size_t limit) const;
};

std::expected<void, std::string> Engine::State::load(const std::string& path, const Interrupt& interrupt) {
  if (model && path == model_path) return {};
  if (context) llama_free(std::exchange(context, nullptr));
  if (model) llama_model_free(std::exchange(model, nullptr));
  model_path.clear();
  damaged = false;
  not_chat = false;

  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::unexpected(fmt::format("Model file not found: {}", path));
  if (!fs::is_regular_file(status)) return std::unexpected(fmt::format("The model path is not a file: {}", path));
  char magic[4] = {};
  std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
  if (std::string_view(magic, sizeof magic) != "GGUF") {
    damaged = true;
    return std::unexpected(fmt::format("The file is not a GGUF language model: {}", path));
  }

  auto params = llama_model_default_params();
  params.n_gpu_layers = 0;  // this build runs on the processor only
  params.progress_callback = [](float, void* data) { return !static_cast<const Interrupt*>(data)->stop_requested(); };
  params.progress_callback_user_data = const_cast<Interrupt*>(&interrupt);
  take_last_error();
  if (const auto parts = split_parts(path); !parts.empty()) {
    std::vector<const char*> paths;
    for (const auto& part : parts) paths.push_back(part.c_str());
    model = llama_model_load_from_splits(paths.data(), paths.size(), params);
  } else {
    model = llama_model_load_from_file(path.c_str(), params);
  }
  if (!model) {
    if (interrupt.stop_requested()) return std::unexpected(generation_interrupted(interrupt));
    damaged = true;
    return std::unexpected(with_reason(fmt::format("The model file could not be loaded; it may be damaged, incomplete or "
                                                   "of a kind this helper does not know: {}",
                                                   path)));
  }
  // llama.cpp aborts the process when such a model is asked to decode without its encoder.
  char architecture[64] = {};
  llama_model_meta_val_str(model, "general.architecture", architecture, sizeof architecture);
  if (llama_model_has_encoder(model) || !llama_model_has_decoder(model)) {
    llama_model_free(std::exchange(model, nullptr));
    not_chat = true;
    return std::unexpected(fmt::format("The model is of architecture \"{}\", which does not write an answer a token after the "
                                       "other: {}",
                                       architecture, path));
  }
  // A model that turns text into numbers (its header gives how it pools them) loads, and would
  // write words at random.
  char pooling[16] = {};
  if (llama_model_meta_val_str(model, fmt::format("{}.pooling_type", architecture).c_str(), pooling, sizeof pooling) >= 0) {
    llama_model_free(std::exchange(model, nullptr));
    not_chat = true;
    return std::unexpected(fmt::format("The model turns text into numbers (its header gives a pooling type); it writes no "
                                       "answer: {}",
                                       path));
  }
  model_path = path;
  return {};
}

std::expected<void, GenerateFailure> Engine::State::prepare_context(std::uint32_t size, ggml_type type) {
  if (context && size == context_size && type == kv) {
    llama_memory_clear(llama_get_memory(context), true);
    return {};
  }
  if (context) llama_free(std::exchange(context, nullptr));

  // The KV cache is allocated and cleared at once: a context far larger than the free memory would
  // have this process killed while it is cleared, so it is refused here.
  double bytes_per_value = 2.0;
  for (const auto& known : kv_types)
    if (known.type == type) bytes_per_value = known.bytes_per_value;
  double heads = std::max(llama_model_n_head(model), 1);
  double kv_width = llama_model_n_embd(model) / heads * std::max(llama_model_n_head_kv(model), 1);
  double needed = 2.0 * size * llama_model_n_layer(model) * kv_width * bytes_per_value;
  double available = static_cast<double>(available_memory_bytes());
  if (needed > available) {
    GenerateFailure failure(fmt::format("Not enough memory for a context of {} tokens: it needs about {} MiB, {} MiB are free",
                                        size, static_cast<std::uint64_t>(needed / 1048576),
                                        static_cast<std::uint64_t>(available / 1048576)));
    failure.kind = "noMemory";
    failure.need_mib = static_cast<std::uint64_t>(std::ceil(needed / 1048576));
    failure.free_mib = static_cast<std::uint64_t>(available / 1048576);
    return std::unexpected(std::move(failure));
  }

  auto params = llama_context_default_params();
  params.n_ctx = size;
  params.n_batch = std::min(size, largest_batch);
  params.n_ubatch = std::min<std::uint32_t>(params.n_batch, 512);
  params.n_threads = params.n_threads_batch = threads.value_or(usual);
  params.type_k = params.type_v = type;
  // A quantised V cache needs flash attention.
  if (type != GGML_TYPE_F16) params.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_ENABLED;
  params.no_perf = true;
  params.abort_callback = [](void* data) {
    auto* interrupt = static_cast<State*>(data)->current;
    return interrupt && (interrupt->stop_requested() || interrupt->expired());
  };
  params.abort_callback_data = this;
  take_last_error();
  context = llama_init_from_model(model, params);
  if (!context) return std::unexpected(GenerateFailure(with_reason(fmt::format("A context of {} tokens could not be made", size))));
  context_size = size;
  kv = type;
  return {};
}

std::expected<std::vector<llama_token>, std::string> Engine::State::tokenize(std::string_view text, bool add_special) const {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 2)) return std::unexpected(std::string("The prompt is too long"));
  const llama_vocab* vocab = llama_model_get_vocab(model);
  std::vector<llama_token> tokens(text.size() / 2 + 16);
  int count = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                             static_cast<int>(tokens.size()), add_special, true);
  if (count < 0 && count != INT32_MIN) {
    tokens.resize(static_cast<std::size_t>(-count));
    count = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                           static_cast<int>(tokens.size()), add_special, true);
  }
  if (count < 0) return std::unexpected(std::string("The prompt could not be split into tokens"));
  tokens.resize(static_cast<std::size_t>(count));
  // A file whose start-of-text token opens a turn ("<|im_start|>") finds it already written by its
  // chat template: the tokenizer's own is not put before it a second time.
  const llama_token bos = llama_vocab_bos(vocab);
  if (add_special && llama_vocab_get_add_bos(vocab) && bos != LLAMA_TOKEN_NULL && tokens.size() >= 2 && tokens[0] == bos &&
      tokens[1] == bos)
    tokens.erase(tokens.begin());
  return tokens;
}

namespace {

// llama.cpp splits a text into tokens with working memory of a hundred and more times its size (a
// 10 MB prompt held 1.4 GB for 12 s before it was found too long): a long prompt is counted in
// pieces of this size first, cut after white space, and split whole only once it is known to fit.
constexpr std::size_t count_piece_bytes = 64 * 1024;

// Where a piece of `text` from `at` ends: after the last white space of its second half, else
// before a character's first byte.
std::size_t piece_end(std::string_view text, std::size_t at) {
  std::size_t end = std::min(text.size(), at + count_piece_bytes);
  if (end == text.size()) return end;
  for (std::size_t i = end; i > at + count_piece_bytes / 2; --i)
    if (text[i - 1] == ' ' || text[i - 1] == '\n' || text[i - 1] == '\t') return i;
  while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

}  // namespace

std::expected<std::variant<std::vector<llama_token>, PromptOverLimit>, std::string> Engine::State::tokenize_within(
    const std::string& text, std::size_t limit) const {
  if (text.size() > 4 * count_piece_bytes) {
    std::size_t counted = 0;
    for (std::size_t at = 0; at < text.size();) {
      auto end = piece_end(text, at);
      auto piece = tokenize(std::string_view(text).substr(at, end - at), at == 0);
      if (!piece) return std::unexpected(piece.error());
      counted += piece->size();
      at = end;
      if (counted >= limit) {
        // The rest is reckoned at the rate of what was counted.
        auto whole = static_cast<double>(counted) * static_cast<double>(text.size()) / static_cast<double>(at);
        return PromptOverLimit{std::max<std::size_t>(counted, static_cast<std::size_t>(whole)), at < text.size()};
      }
    }
  }
  auto tokens = tokenize(text);
  if (!tokens) return std::unexpected(tokens.error());
  if (tokens->size() >= limit) return PromptOverLimit{tokens->size(), false};
  return std::move(*tokens);
}

Engine::Engine(std::optional<int> threads) : state_(std::make_unique<State>()) {
  if (threads) state_->threads = std::max(*threads, 1);
  state_->usual = default_thread_count();
  llama_log_set(on_llama_log, nullptr);
  llama_backend_init();
}

Engine::~Engine() {
  state_.reset();
  llama_backend_free();
}

namespace {

// The sampler chain in llama.cpp's own order: penalties, top-k, top-p, temperature, then a random
// draw; a temperature of 0 or less picks the likeliest token.
llama_sampler* make_sampler(const Sampling& sampling, const llama_vocab* vocab) {
  auto* chain = llama_sampler_chain_init(llama_sampler_chain_default_params());
  auto finite = [](std::optional<float> value, float fallback) {
    return value && std::isfinite(*value) ? *value : fallback;
  };
  float repeat = finite(sampling.repeat_penalty, 1.0f);
  if (repeat <= 0) repeat = 1.0f;
  float frequency = finite(sampling.frequency_penalty, 0.0f);
  float presence = finite(sampling.presence_penalty, 0.0f);
  std::int32_t last_n = std::max(sampling.penalty_last_n.value_or(64), 0);
  if (last_n > 0 && (repeat != 1.0f || frequency != 0.0f || presence != 0.0f))
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), last_n, repeat, frequency, presence));
  float temperature = finite(sampling.temperature, 0.8f);
  if (temperature <= 0) {
    llama_sampler_chain_add(chain, llama_sampler_init_greedy());
    return chain;
  }
  if (sampling.top_k.value_or(0) > 0) llama_sampler_chain_add(chain, llama_sampler_init_top_k(*sampling.top_k));
  float top_p = finite(sampling.top_p, 1.0f);
  if (top_p > 0 && top_p < 1) llama_sampler_chain_add(chain, llama_sampler_init_top_p(top_p, 1));
  llama_sampler_chain_add(chain, llama_sampler_init_temp(temperature));
  llama_sampler_chain_add(chain, llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
  return chain;
}

struct SamplerDeleter {
  void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};

}  // namespace

std::expected<Generated, GenerateFailure> Engine::generate(const GenerateRequest& request, const Interrupt& interrupt,
                                                          const std::function<void()>& on_loaded) {
  State& s = *state_;
  if (request.model_path.empty()) return std::unexpected(std::string("The request names no model file"));
  ggml_type kv = GGML_TYPE_F16;
  if (request.kv_cache_type) {
    auto known = std::find_if(std::begin(kv_types), std::end(kv_types),
                              [&](const KvType& type) { return type.name == *request.kv_cache_type; });
    if (known == std::end(kv_types))
      return std::unexpected(fmt::format("Unknown KV-cache type \"{}\" (f16, q8_0 or q4_0)", *request.kv_cache_type));
    kv = known->type;
  }
  const bool held = s.model && s.model_path == request.model_path;
  if (auto loaded = s.load(request.model_path, interrupt); !loaded) {
    GenerateFailure failure(loaded.error());
    if (s.damaged) failure.kind = "fileDamaged";
    if (s.not_chat) failure.kind = "notChat";
    return std::unexpected(std::move(failure));
  }
  if (!held && on_loaded) on_loaded();

  std::string prompt = request.chat ? chat_prompt(llama_model_chat_template(s.model, nullptr), request.chat->system,
                                                  request.chat->user)
                                    : request.prompt;
  if (prompt.empty()) return std::unexpected(std::string("The request has no prompt"));

  std::uint32_t size = request.context_size.value_or(0) > 0 ? *request.context_size : default_context;
  // A model reads no more than the context it was trained on: past it the answer is no longer text.
  if (int trained = llama_model_n_ctx_train(s.model); trained > 0 && size > static_cast<std::uint32_t>(trained))
    size = static_cast<std::uint32_t>(trained);
  auto split = s.tokenize_within(prompt, size);
  if (!split) return std::unexpected(split.error());
  if (auto* over = std::get_if<PromptOverLimit>(&*split)) {
    GenerateFailure failure(fmt::format("The prompt is {}{} tokens long, more than a context of {} tokens can hold with "
                                        "room for an answer",
                                        over->estimated ? "about " : "", over->tokens, size));
    failure.kind = "tooLong";
    failure.prompt_tokens = static_cast<std::uint32_t>(std::min<std::size_t>(over->tokens, UINT32_MAX));
    failure.context = size;
    return std::unexpected(std::move(failure));
  }
  auto tokens = &std::get<std::vector<llama_token>>(*split);
  if (auto ready = s.prepare_context(size, kv); !ready) return std::unexpected(ready.error());

  // The processors free now, over a short look: a request takes seconds, and the machine's load
  // changes between requests. The look takes 50 ms, so it is taken only where what it finds can
  // change the threads: where they wait asleep only none free does, and for most models not even
  // that; where they spin, long or briefly, it always can, unless the last request's run has just
  // seen them free.
  const auto waits = tovrinax::thread_waits_of_this_process();
  const std::uint64_t parameters = llama_model_n_params(s.model);
  const auto last_run = std::exchange(s.last_run, std::nullopt);
  const bool seen_free = last_run && processors_seen_free(*last_run, s.usual, std::chrono::steady_clock::now());
  const bool look = !s.threads && !seen_free &&
                    request_threads(s.usual, waits, 0, parameters) != request_threads(s.usual, waits, std::nullopt, parameters);
  const RequestThreads threads =
      s.threads ? RequestThreads{*s.threads, *s.threads}
                : request_threads(s.usual, waits,
                                  look ? tovrinax::idle_processors_now(std::chrono::milliseconds(50)) : std::nullopt,
                                  parameters);
  llama_set_n_threads(s.context, threads.generation, threads.prompt);

  s.current = &interrupt;
  struct Reset {
    State& state;
    ~Reset() { state.current = nullptr; }
  } reset{s};

  // The processor time of the run's decoding beside what its threads could have had.
  RunSeen run{.prompt_threads = threads.prompt};
  std::chrono::nanoseconds run_processor{0};
  double offered_ns = 0;
  int decode_threads = threads.prompt;
  auto decode = [&](llama_token* first, std::size_t count) -> std::expected<void, std::string> {
    const auto started = std::chrono::steady_clock::now();
    const auto processor_started = tovrinax::ComputeThreads::process_processor_time();
    int result = llama_decode(s.context, llama_batch_get_one(first, static_cast<std::int32_t>(count)));
    const auto took = std::chrono::steady_clock::now() - started;
    run.busy += took;
    run_processor += tovrinax::ComputeThreads::process_processor_time() - processor_started;
    offered_ns += static_cast<double>(std::chrono::nanoseconds(took).count()) * decode_threads;
    if (result == 0) return {};
    if (result == 2 || interrupt.stop_requested() || interrupt.expired())
      return std::unexpected(generation_interrupted(interrupt));
    return std::unexpected(with_reason(fmt::format("The model could not process the text (llama.cpp error {})", result)));
  };
  std::uint32_t batch = llama_n_batch(s.context);
  for (std::size_t at = 0; at < tokens->size(); at += batch)
    if (auto done = decode(tokens->data() + at, std::min<std::size_t>(batch, tokens->size() - at)); !done) {
      if (interrupt.stop_requested() || interrupt.expired())
        return std::unexpected(generation_interrupted_failure(interrupt));
      return std::unexpected(done.error());
    }

  const llama_vocab* vocab = llama_model_get_vocab(s.model);
  std::unique_ptr<llama_sampler, SamplerDeleter> sampler(make_sampler(request.sampling, vocab));
  std::size_t longest_stop = 0;
  for (const auto& stop : request.stop_tokens) longest_stop = std::max(longest_stop, stop.size());
  std::size_t room = size - tokens->size();
  std::size_t limit = request.max_tokens.value_or(0) > 0 ? std::min<std::size_t>(*request.max_tokens, room) : room;

  // Threads every request names are kept; otherwise the answer tries its own.
  std::optional<AnswerThreads> answer_threads;
  if (!s.threads) answer_threads.emplace(threads.generation, threads.prompt);
  int generation_threads = threads.generation;

  std::string text;
  bool at_limit = limit == 0;
  std::size_t plain_from = 0;  // where the text written by ordinary tokens begins, after the last control token
  for (std::size_t generated = 0; generated < limit; ++generated) {
    if (interrupt.stop_requested() || interrupt.expired()) return std::unexpected(generation_interrupted_failure(interrupt));
    llama_token token = llama_sampler_sample(sampler.get(), s.context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    // In the file's own chat format a control token that does not end the answer opens the next
    // turn ("<|im_start|>"): the answer is over, and the marker is no text of it.
    if (request.chat && llama_vocab_is_control(vocab, token)) break;
    char piece[256];
    int length = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, true);
    std::size_t before = text.size();
    if (length > 0) text.append(piece, static_cast<std::size_t>(length));
    if (llama_vocab_is_control(vocab, token)) plain_from = text.size();
    if (longest_stop > 0) {
      std::size_t from = before >= longest_stop ? before - (longest_stop - 1) : 0;
      if (auto stop = find_stop(text, request.stop_tokens, from); stop != std::string::npos) {
        text.resize(stop);
        break;
      }
    }
    // A vocabulary that has no turn markers of its own writes the format's as plain text, in the
    // file's own chat format as in one the desktop program wrote the prompt in (a "llama" file
    // without a template is prompted as Llama 3): the answer ends there too, where it would
    // otherwise go on writing turns to its token limit. A marker that is a control token of the
    // vocabulary is left to the request's stop texts.
    const std::size_t plain =
        std::max(plain_from, before >= tovrinax::longest_template_marker ? before - tovrinax::longest_template_marker : 0);
    if (auto marker = tovrinax::first_template_marker(std::string_view(text).substr(plain)); marker != std::string::npos) {
      text.resize(plain + marker);
      break;
    }
    if (generated + 1 == limit) {
      at_limit = true;
      break;
    }
    if (answer_threads && answer_threads->next() != generation_threads) {
      generation_threads = answer_threads->next();
      llama_set_n_threads(s.context, generation_threads, threads.prompt);
    }
    decode_threads = generation_threads;
    const auto started = std::chrono::steady_clock::now();
    if (auto done = decode(&token, 1); !done) return std::unexpected(done.error());
    if (answer_threads) answer_threads->took(std::chrono::steady_clock::now() - started);
  }
  text.resize(without_cut_character(text));
  run.share = offered_ns > 0 ? static_cast<double>(run_processor.count()) / offered_ns : 0;
  run.ended = std::chrono::steady_clock::now();
  s.last_run = run;
  return Generated{std::move(text), at_limit};
}

}  // namespace brindle
