// The built-in model's helper against llama.cpp's own tools, all on the library this build makes,
// on a model of a small real one's shape (1 B parameters, Q8_0; random weights, which cost the same
// work per token). One generation of 256 tokens after a prompt of 1,024 tokens, with the helper's
// own thread count for both:
//   time:   the helper's answer (request written to answer read, the model already loaded) beside
//           llama-bench's prompt-and-generation test of the same lengths, the two taking turns run
//           by run: goal ≤ 1.05× for the median of the pairs' ratios;
//   memory: the helper's peak resident memory beside llama-completion's for the same generation:
//           goal ≤ 1.1×.
//
//   cmake --preset default -DTOVRINAX_BUILD_BENCH=ON && cmake --build build/default --target brindle_bench
//   [BENCH_BRINDLE_MODEL=/tmp/bench.gguf] build/default/bench/brindle_bench [RUNS (3)]
//
// The model is made in the temporary folder (about 900 MB, half a minute) and removed at the end;
// with BENCH_BRINDLE_MODEL it is kept at that path for the next run.
#include "engine.hpp"
#include "goals.hpp"
#include "records/json.hpp"
#include "testing/piped_process.hpp"

#include <fmt/format.h>
#include <llama.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using tovrinax::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int prompt_tokens = 1024;
constexpr int answer_tokens = 256;
constexpr std::uint32_t context = 2048;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A prompt of exactly `count` tokens (the start-of-text token included) for the model's vocabulary.
std::string prompt_of(const fs::path& model, int count) {
  auto params = llama_model_default_params();
  params.vocab_only = true;
  llama_model* vocab_model = llama_model_load_from_file(model.c_str(), params);
  if (!vocab_model) throw std::runtime_error("cannot read the model's vocabulary");
  const llama_vocab* vocab = llama_model_get_vocab(vocab_model);
  auto tokens_in = [&](const std::string& text) {
    // A space is written "▁" (three bytes), each byte a token where the vocabulary lacks it.
    std::vector<llama_token> tokens(3 * text.size() + 16);
    return llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(), static_cast<int>(tokens.size()), true, true);
  };
  const std::string words = "The quarterly planning meeting covered the budget, two new hires and the release date. ";
  std::string text;
  while (tokens_in(text) < count) text += words;
  while (tokens_in(text) > count) text.pop_back();
  int made = tokens_in(text);
  llama_model_free(vocab_model);
  if (made != count) throw std::runtime_error("no prompt of the wanted length");
  return text;
}

struct Spawned {
  int status;
  std::string out;
  long peak_kib;
};

// Runs a program to its end: its exit status, standard output and peak resident memory.
Spawned run(const std::vector<std::string>& arguments) {
  fs::path out_file = fs::temp_directory_path() / fmt::format("brindle-bench-{}.out", ::getpid());
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start " + arguments[0]);
  posix_spawn_file_actions_destroy(&actions);
  int raw = 0;
  rusage usage{};
  ::wait4(pid, &raw, 0, &usage);
  std::ifstream in(out_file);
  std::string out((std::istreambuf_iterator<char>(in)), {});
  fs::remove(out_file);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128, out, usage.ru_maxrss};
}

long peak_resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* kept = std::getenv("BENCH_BRINDLE_MODEL");
  fs::path model = kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("brindle-bench-{}.gguf", ::getpid());
  if (!fs::exists(model)) {
    std::printf("making the benchmark model %s\n", model.c_str());
    std::fflush(stdout);
    auto made = run({"/usr/bin/python3", TOVRINAX_SOURCE_DIR "/scripts/fixtures/make_tiny_gguf.py", model.string(),
                     "--width", "2048", "--layers", "16", "--heads", "16", "--kv-heads", "4", "--feed-forward", "5632",
                     "--vocab", "32000", "--type", "q8_0", "--context", "4096"});
    if (made.status != 0) {
      std::fprintf(stderr, "the benchmark model could not be made\n");
      return 2;
    }
  }
  llama_backend_init();
  const std::string prompt = prompt_of(model, prompt_tokens);
  const int threads = brindle::default_thread_count();
  std::printf("model %s, %d threads, %d runs\n", model.filename().c_str(), threads, runs);

  // The helper as the desktop program runs it; the first request loads the model.
  tovrinax::testing::PipedProcess helper(BRINDLE_PROGRAM, {}, {"LLAMA_IDLE_TIMEOUT=0"});
  auto ask = [&](int max_tokens) {
    Json request = {{"type", "generate"}, {"prompt", prompt}, {"max_tokens", max_tokens}, {"context_size", context},
                    {"model_path", model.string()}, {"temperature", 0.0}, {"stop_tokens", Json::array()}};
    auto started = Clock::now();
    helper.send(tovrinax::write_json(request) + "\n");
    auto line = helper.read_line(std::chrono::minutes(10));
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    auto answer = line ? tovrinax::parse_json(*line) : Json();
    if (answer.value("type", "") != "response") throw std::runtime_error("the helper failed: " + line.value_or("no answer"));
    return seconds;
  };
  ask(1);
  // llama-bench's test of the same lengths, one run: its own average, without loading the model.
  auto bench_once = [&]() -> std::optional<double> {
    auto bench = run({LLAMA_CPP_TOOLS "/llama-bench", "-m", model.string(), "-t", std::to_string(threads), "-p", "0",
                      "-n", "0", "-pg", fmt::format("{},{}", prompt_tokens, answer_tokens), "-r", "1", "-o", "json"});
    try {
      return tovrinax::parse_json(bench.out).at(0).at("avg_ns").get<double>() / 1e9;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "llama-bench gave no result: %s\n", error.what());
      return std::nullopt;
    }
  };
  // The two sides take turns, the first of each pair alternating, so that a change of the
  // machine's load meets both; each pair gives a ratio, and the pairs' median is judged.
  std::vector<double> helper_times, bench_times, ratios;
  for (int i = 0; i < runs; ++i) {
    std::optional<double> bench_seconds;
    double helper_seconds = 0;
    if (i % 2 == 0) {
      helper_seconds = ask(answer_tokens);
      bench_seconds = bench_once();
    } else {
      bench_seconds = bench_once();
      helper_seconds = ask(answer_tokens);
    }
    if (!bench_seconds) return 2;
    helper_times.push_back(helper_seconds);
    bench_times.push_back(*bench_seconds);
    ratios.push_back(helper_seconds / *bench_seconds);
    std::printf("pair %d (%s first): helper %.2f s, llama-bench %.2f s = %.3fx\n", i + 1, i % 2 == 0 ? "helper" : "llama-bench",
                helper_seconds, *bench_seconds, ratios.back());
  }
  long helper_peak = peak_resident_kib(helper.pid());
  helper.close_input();
  helper.wait();

  fs::path prompt_file = fs::temp_directory_path() / fmt::format("brindle-bench-{}.txt", ::getpid());
  std::ofstream(prompt_file) << prompt;
  auto completion = run({LLAMA_CPP_TOOLS "/llama-completion", "-m", model.string(), "-t", std::to_string(threads),
                         "-c", std::to_string(context), "-f", prompt_file.string(), "-n", std::to_string(answer_tokens),
                         "--temp", "0", "--ignore-eos", "-no-cnv", "--no-warmup"});
  fs::remove(prompt_file);
  if (!kept) fs::remove(model);
  llama_backend_free();

  bench::Goals goals;
  goals.show("helper / llama-bench, 1,024 + 256 tokens",
             fmt::format("medians {:.2f} s / {:.2f} s", median(helper_times), median(bench_times)));
  const double ratio = median(ratios);
  goals.judge(fmt::format("helper, median of {} pairs taken in turns", runs).c_str(), fmt::format("{:.3f}× llama-bench", ratio),
              "≤ 1.05× llama-bench", ratio <= 1.05);
  goals.show("llama-completion peak memory", fmt::format("{} MB", completion.peak_kib / 1024));
  double memory_ratio = static_cast<double>(helper_peak) / std::max(completion.peak_kib, 1L);
  goals.judge("helper peak memory", fmt::format("{} MB = {:.3f}×", helper_peak / 1024, memory_ratio),
              "≤ 1.1× llama-completion", completion.status == 0 && memory_ratio <= 1.1);
  return goals.exit_status();
}
