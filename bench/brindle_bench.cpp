// The built-in model's helper against llama.cpp's own tools, all on the library this build makes.
// By default on a model of a small real one's shape (1 B parameters, Q8_0; random weights, which
// cost the same work per token), or on a real model file (BENCH_BRINDLE_MODEL, for example the
// SmolLM2 file of scripts/test-models). One generation of 256 tokens after a prompt of 1,024
// tokens, greedy, llama.cpp's tools with the helper's most threads:
//   time:   the helper's answer (request written to answer read, the model already loaded) beside
//           llama-bench's prompt-and-generation test of the same lengths, the two taking turns run
//           by run: goal ≤ 1.05× for the median of the pairs' ratios. Each pair also gives both
//           sides' prompt processing and generation in tokens a second (the helper's from an answer
//           of one token beside the full one, llama-bench's from its prompt test beside the same
//           prompt-and-generation test);
//   text:   the helper's greedy answer beside llama-completion's for the same prompt (figure);
//   memory: the helper's peak resident memory beside llama-completion's for the same generation:
//           goal ≤ 1.1×;
//   threads: the helper's engine at the threads it chooses for each request beside every count
//           from one to its most, idle and beside spinners (sweep): goal ≤ 1.10× the best count.
//
//   cmake --preset default -DTOVRINAX_BUILD_BENCH=ON && cmake --build build/default --target brindle_bench
//   [BENCH_BRINDLE_MODEL=/tmp/bench.gguf] build/default/bench/brindle_bench [RUNS (3)]
//
// Without BENCH_BRINDLE_MODEL the model is made in the temporary folder (about 900 MB, half a
// minute) and removed at the end; with it, a missing file is made at that path and kept.
#include "busy_machine.hpp"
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
#include <cctype>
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

// The helper's engine at each thread count from one to the bench's processors (more than it
// takes), beside the count it chooses for each request itself, on a shorter request than the
// comparison with llama.cpp: a prompt of 512 tokens and an answer of 128. Each count's engine loads the model untimed, then answers a
// request of one token (the prompt) and the full one. After one untimed round of the engine that
// chooses (the sweep's first answer was the slowest of its count: 17.4 s on SmolLM2-1.7B against
// 14.6 and 13.3 s in the later passes), it runs first in even passes and last in odd ones. The
// median over the passes of each count's full answer is judged: the chosen count's within 10 % of
// the best count's.
void sweep(const fs::path& model, bench::Goals& goals, int passes, bool loaded) {
  constexpr int sweep_prompt = 512, sweep_answer = 128;
  const std::string prompt = prompt_of(model, sweep_prompt);
  // Every count the bench's processors allow, though the engine takes fewer.
  const int most = std::max(brindle::default_thread_count(), bench::processors_of_the_bench());
  std::optional<bench::Spinners> spinners;
  if (loaded) spinners.emplace(2);
  std::printf("\nthread sweep %s: 1 to %d threads on %d processors%s, load %s\n", loaded ? "loaded" : "idle", most,
              bench::processors_of_the_bench(),
              spinners ? fmt::format(" beside {} spinning threads", spinners->threads()).c_str() : "",
              bench::machine_load().c_str());
  std::fflush(stdout);
  brindle::GenerateRequest request{.prompt = prompt, .context_size = context, .model_path = model.string()};
  request.sampling.temperature = 0.0f;
  struct Times {
    std::vector<double> prompt, full;
    std::size_t bytes = 0;
  };
  // Index 0: the engine's own choice; 1..most: that many threads.
  std::vector<Times> times(static_cast<std::size_t>(most) + 1);
  auto time_request = [&](brindle::Engine& engine, int tokens, std::size_t* bytes) {
    request.max_tokens = tokens;
    const auto started = Clock::now();
    auto answer = engine.generate(request, brindle::Interrupt{});
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (!answer) throw std::runtime_error("the engine gave no answer: " + answer.error().message);
    if (bytes) *bytes = answer->text.size();
    return seconds;
  };
  auto measure = [&](std::size_t index) {
    brindle::Engine engine(index == 0 ? std::nullopt : std::optional<int>(static_cast<int>(index)));
    time_request(engine, 1, nullptr);  // loads the model
    times[index].prompt.push_back(time_request(engine, 1, nullptr));
    times[index].full.push_back(time_request(engine, sweep_answer, &times[index].bytes));
  };
  measure(0);
  times[0] = {};
  for (int pass = 0; pass < passes; ++pass) {
    if (pass % 2 == 0) measure(0);
    for (std::size_t count = 1; count < times.size(); ++count) measure(count);
    if (pass % 2 == 1) measure(0);
  }
  std::size_t best = 1;
  for (std::size_t count = 1; count < times.size(); ++count) {
    const auto& t = times[count];
    if (median(t.full) < median(times[best].full)) best = count;
  }
  for (std::size_t index = 0; index < times.size(); ++index) {
    const auto& t = times[index];
    const double prompt_seconds = median(t.prompt), full_seconds = median(t.full);
    std::printf("  %-8s %6.2f s: prompt %6.0f tokens/s, answer %6.1f tokens/s (%zu bytes)%s\n",
                index == 0 ? "chosen" : fmt::format("{} thr", index).c_str(), full_seconds, sweep_prompt / prompt_seconds,
                (sweep_answer - 1) / std::max(full_seconds - prompt_seconds, 1e-6), t.bytes,
                index == best ? "  best" : "");
    std::string every;
    for (double seconds : t.full) every += fmt::format("{}{:.2f}", every.empty() ? "" : " / ", seconds);
    std::printf("           every pass %s s\n", every.c_str());
  }
  const double ratio = median(times[0].full) / median(times[best].full);
  goals.judge(fmt::format("thread count chosen / best of the sweep, {}", loaded ? "loaded" : "idle").c_str(),
              fmt::format("{:.2f} s / {:.2f} s ({} thr) = {:.3f}×", median(times[0].full), median(times[best].full), best, ratio),
              "≤ 1.10× the best", ratio <= 1.10);
  std::printf("  load after: %s\n", bench::machine_load().c_str());
  std::fflush(stdout);
}

long peak_resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the helper does: llama.cpp's threads spin briefly here too, unless the run chose otherwise.
  brindle::spin_briefly(argv);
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

  // The helper as the desktop program runs it; the first request loads the model. An answer that
  // is no response (an error, a line that is not JSON, no line at all) ends the bench with it.
  tovrinax::testing::PipedProcess helper(BRINDLE_PROGRAM, {}, {"LLAMA_IDLE_TIMEOUT=0"});
  struct Answer {
    double seconds;
    std::string text;
  };
  auto ask = [&](int max_tokens) -> std::optional<Answer> {
    Json request = {{"type", "generate"}, {"prompt", prompt}, {"max_tokens", max_tokens}, {"context_size", context},
                    {"model_path", model.string()}, {"temperature", 0.0}, {"stop_tokens", Json::array()}};
    auto started = Clock::now();
    helper.send(tovrinax::write_json(request) + "\n");
    auto line = helper.read_line(std::chrono::minutes(10));
    // A request that had to load its model is told first by a line of its own; the answer follows.
    while (line && line->find("\"type\":\"loaded\"") != std::string::npos) line = helper.read_line(std::chrono::minutes(10));
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    Json answer;
    try {
      if (line) answer = tovrinax::parse_json(*line);
    } catch (const std::exception&) {
      // A line that is no JSON is no answer: the test below prints it.
    }
    if (!answer.is_object() || answer.value("type", "") != "response" || !answer.value("text", Json()).is_string()) {
      std::fprintf(stderr, "the helper gave no answer to a request of %d tokens: %s\n", max_tokens,
                   line ? line->c_str() : "no line within ten minutes");
      return std::nullopt;
    }
    return Answer{seconds, answer["text"].get<std::string>()};
  };
  if (!ask(1)) return 2;
  // llama-bench's prompt test and its prompt-and-generation test of the same lengths, one run
  // each: their own averages, without loading the model.
  struct BenchRun {
    double prompt_seconds;
    double both_seconds;
  };
  auto bench_once = [&]() -> std::optional<BenchRun> {
    auto bench = run({LLAMA_CPP_TOOLS "/llama-bench", "-m", model.string(), "-t", std::to_string(threads), "-p",
                      std::to_string(prompt_tokens), "-n", "0", "-pg", fmt::format("{},{}", prompt_tokens, answer_tokens),
                      "-r", "1", "-o", "json"});
    try {
      std::optional<double> prompt_ns, both_ns;
      for (const Json& test : tovrinax::parse_json(bench.out)) {
        double ns = test.at("avg_ns").get<double>();
        if (test.at("n_gen").get<int>() == 0) prompt_ns = ns;
        else both_ns = ns;
      }
      if (!prompt_ns || !both_ns) throw std::runtime_error("a test is missing from its answer");
      return BenchRun{*prompt_ns / 1e9, *both_ns / 1e9};
    } catch (const std::exception& error) {
      std::fprintf(stderr, "llama-bench gave no result (status %d): %s\n", bench.status, error.what());
      return std::nullopt;
    }
  };
  // The two sides take turns, the first of each pair alternating, so that a change of the
  // machine's load meets both; each pair gives a ratio, and the pairs' median is judged.
  std::vector<double> helper_times, bench_times, ratios;
  std::vector<double> helper_prompt_rates, helper_generation_rates, bench_prompt_rates, bench_generation_rates;
  std::string helper_text;
  for (int i = 0; i < runs; ++i) {
    std::optional<BenchRun> bench_run;
    std::optional<Answer> first, full;
    auto helper_side = [&] { return (first = ask(1)) && (full = ask(answer_tokens)); };
    if (i % 2 == 0) {
      if (helper_side()) bench_run = bench_once();
    } else {
      if ((bench_run = bench_once())) helper_side();
    }
    if (!first || !full || !bench_run) return 2;
    helper_text = full->text;
    helper_times.push_back(full->seconds);
    bench_times.push_back(bench_run->both_seconds);
    ratios.push_back(full->seconds / bench_run->both_seconds);
    // One token's answer is the prompt; the rest of the full answer is the generation.
    helper_prompt_rates.push_back(prompt_tokens / first->seconds);
    helper_generation_rates.push_back((answer_tokens - 1) / std::max(full->seconds - first->seconds, 1e-6));
    bench_prompt_rates.push_back(prompt_tokens / bench_run->prompt_seconds);
    bench_generation_rates.push_back(answer_tokens / std::max(bench_run->both_seconds - bench_run->prompt_seconds, 1e-6));
    std::printf("pair %d (%s first): helper %.2f s, llama-bench %.2f s = %.3fx; prompt %.0f / %.0f tokens/s, "
                "generation %.1f / %.1f tokens/s\n",
                i + 1, i % 2 == 0 ? "helper" : "llama-bench", full->seconds, bench_run->both_seconds, ratios.back(),
                helper_prompt_rates.back(), bench_prompt_rates.back(), helper_generation_rates.back(),
                bench_generation_rates.back());
    std::fflush(stdout);
  }
  long helper_peak = peak_resident_kib(helper.pid());
  helper.close_input();
  helper.wait();

  // llama-completion's greedy generation of the same length after the same prompt, for its memory
  // and its text (its standard output is the generated text alone, and a line break at the end).
  fs::path prompt_file = fs::temp_directory_path() / fmt::format("brindle-bench-{}.txt", ::getpid());
  std::ofstream(prompt_file) << prompt;
  auto completion = run({LLAMA_CPP_TOOLS "/llama-completion", "-m", model.string(), "-t", std::to_string(threads),
                         "-c", std::to_string(context), "-f", prompt_file.string(), "-n", std::to_string(answer_tokens),
                         "--temp", "0", "-no-cnv", "--no-warmup", "--no-display-prompt"});
  fs::remove(prompt_file);
  llama_backend_free();
  auto trimmed_end = [](std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  };
  const bool same_text = completion.status == 0 && trimmed_end(helper_text) == trimmed_end(completion.out);

  bench::Goals goals;
  goals.show("helper / llama-bench, 1,024 + 256 tokens",
             fmt::format("medians {:.2f} s / {:.2f} s", median(helper_times), median(bench_times)));
  goals.show("prompt processing, helper / llama-bench",
             fmt::format("medians {:.0f} / {:.0f} tokens/s", median(helper_prompt_rates), median(bench_prompt_rates)));
  goals.show("generation after the prompt, helper / llama-bench",
             fmt::format("medians {:.1f} / {:.1f} tokens/s", median(helper_generation_rates), median(bench_generation_rates)));
  const double ratio = median(ratios);
  goals.judge(fmt::format("helper, median of {} pairs taken in turns", runs).c_str(), fmt::format("{:.3f}× llama-bench", ratio),
              "≤ 1.05× llama-bench", ratio <= 1.05);
  goals.show("greedy text, helper and llama-completion",
             completion.status != 0 ? fmt::format("llama-completion ended with status {}", completion.status)
             : same_text            ? fmt::format("the same ({} bytes)", trimmed_end(helper_text).size())
                                    : "DIFFERENT");
  if (!same_text && completion.status == 0)
    std::printf("  helper:           %s\n  llama-completion: %s\n", tovrinax::write_json(Json(helper_text)).c_str(),
                tovrinax::write_json(Json(completion.out)).c_str());
  goals.show("llama-completion peak memory", fmt::format("{} MB", completion.peak_kib / 1024));
  double memory_ratio = static_cast<double>(helper_peak) / std::max(completion.peak_kib, 1L);
  goals.judge("helper peak memory", fmt::format("{} MB = {:.3f}×", helper_peak / 1024, memory_ratio),
              "≤ 1.1× llama-completion", completion.status == 0 && memory_ratio <= 1.1);

  try {
    sweep(model, goals, runs, false);
    sweep(model, goals, runs, true);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    if (!kept) fs::remove(model);
    return 2;
  }
  if (!kept) fs::remove(model);
  return goals.exit_status();
}
