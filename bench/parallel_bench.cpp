// The parallel chunk processor against whisper.cpp's own command-line program on 10 minutes of
// speech, with a scripted model of the real "tiny" model's dimensions: the processor transcribes
// the ten one-minute chunks with its workers (each its own engine and model and its share of the
// speech threads, as many as the machine allows, at most four); whisper-cli takes the same ten
// chunks as a user with these processors would, as files of 1, 2 or 4 runs side by side (the
// chunks split in order, as evenly as they go; the processors shared out among the runs), with the
// engine's settings at the processor's temperature of 0.3. whisper.cpp seeds its sampling afresh
// for every run of the library, so each chunk's decoding is the same on every side: the bench
// checks that every run gives the same texts on each side and on all. Every time is a wall time
// from the start to the last chunk's text, model loading included (the processor's workers load
// theirs side by side, as do the runs of whisper-cli). One round runs first untimed (its times are
// printed, not counted): the first runs meet cold caches, and one slow round would decide the
// median of a few. Then each round runs the processor and the three ways of whisper-cli, in an
// order that turns each round. The processor's threads wait as the program has them (a short spin);
// whisper-cli's as the shell that started the bench leaves them (libgomp spins first unless
// OMP_WAIT_POLICY says otherwise), and a way of whisper-cli that takes three times the round's
// fastest side is stopped there and counted at that limit. Goal: the median of the rounds' ratios
// of the processor to the round's fastest whisper-cli at most 1.0.
//
//   cmake --build build/default --target parallel_bench whisper-cli
//   build/default/bench/parallel_bench [RUNS (3)]
#include "goals.hpp"
#include "speech_bench_common.hpp"

#include "core/runtime.hpp"
#include "models/models_path.hpp"
#include "platform/process.hpp"
#include "scripted_model.hpp"
#include "whisper_engine/parallel_processor.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "whisper_engine/whisper_library.hpp"

#include <fmt/format.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tovrinax;
using namespace tovrinax::whisper;

namespace {

constexpr std::size_t chunk_count = 10;
constexpr std::size_t chunk_seconds = 60;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
  double seconds = 0;
  std::string text;  // the chunks' texts in chunk order
  std::string error;
  bool cut_off = false;  // stopped at its time limit: slower than the limit, and no text
};

// How whisper-cli's threads wait: as a user's shell has it, whatever the bench set for its own.
struct CliWaits {
  std::optional<std::string> policy;  // OMP_WAIT_POLICY before the bench set it
};

// The processor's run over the chunks: started, followed until every chunk has its outcome, stopped.
Run run_processor(Runtime& runtime, ParallelProcessor& processor, const std::vector<float>& samples) {
  std::vector<audio::AudioChunk> chunks;
  for (std::uint32_t id = 0; id < chunk_count; ++id) {
    const auto* first = samples.data() + id * chunk_seconds * 16000;
    chunks.push_back(audio::AudioChunk{id, std::vector<float>(first, first + chunk_seconds * 16000), 16000,
                                       id * chunk_seconds * 1000.0, chunk_seconds * 1000.0});
  }
  Run run;
  const auto start = std::chrono::steady_clock::now();
  if (auto started = processor.start_processing(runtime, std::move(chunks), "tiny"); !started) {
    run.error = started.error();
    return run;
  }
  for (;;) {
    const ParallelProcessingStatus status = processor.processing_status();
    if (status.completed_chunks + status.failed_chunks == chunk_count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = seconds_since(start);
  processor.stop_processing();
  const ChunkQueue& queue = processor.shared->queue;
  if (!queue.failed.empty()) {
    run.error = queue.failed.begin()->second.error;
    return run;
  }
  for (const auto& [id, result] : queue.completed) run.text += (run.text.empty() ? "" : " ") + result.text;
  run.text = bench::words_of(run.text);
  return run;
}

// One whisper-cli run over `files`, its text in their order, stopped at `limit`.
Run run_cli(const fs::path& model, const std::vector<fs::path>& files, int threads, const CliWaits& waits,
            std::chrono::milliseconds limit) {
  platform::ProcessCommand command;
  command.program = WHISPER_CLI;
  // The processor's language is the pages' choice before they send one: detected, and translated.
  command.arguments = {"-m", model.string(), "-l", "auto", "-tr"};
  for (const auto& file : files) command.arguments.insert(command.arguments.end(), {"-f", file.string()});
  for (auto& argument : bench::whisper_cli_settings(threads, "0.3")) command.arguments.push_back(argument);
  command.environment.emplace_back("OMP_WAIT_POLICY", waits.policy);
  Run run;
  auto ran = platform::run_process(command, {.timeout = limit});
  if (!ran && ran.error().kind == platform::RunFailure::timed_out) {
    run.cut_off = true;
    return run;
  }
  if (!ran || !ran->status.success()) {
    run.error = ran ? ran->err : ran.error().message;
    return run;
  }
  run.text = bench::cli_text(ran->out);
  return run;
}

// `at_once` whisper-cli runs side by side, the files split among them in order (the first runs one
// more where they do not divide) and `processors` shared out as the processor shares its threads
// at its start; timed from the first start to the last end. All are stopped at `limit`.
Run run_cli_side_by_side(const fs::path& model, const std::vector<fs::path>& files, std::size_t at_once,
                         int processors, const CliWaits& waits, std::chrono::milliseconds limit) {
  std::vector<Run> runs(at_once);
  std::vector<std::thread> started;
  const auto start = std::chrono::steady_clock::now();
  std::size_t first = 0;
  for (std::size_t i = 0; i < at_once; ++i) {
    const std::size_t count = files.size() / at_once + (i < files.size() % at_once ? 1 : 0);
    std::vector<fs::path> own(files.begin() + static_cast<std::ptrdiff_t>(first),
                              files.begin() + static_cast<std::ptrdiff_t>(first + count));
    first += count;
    const int threads = worker_thread_share(processors, at_once, i);
    started.emplace_back([&, &run = runs[i], own = std::move(own), threads] { run = run_cli(model, own, threads, waits, limit); });
  }
  for (auto& thread : started) thread.join();
  Run all;
  all.seconds = seconds_since(start);
  for (auto& run : runs) {
    if (!run.error.empty()) return run;
    all.cut_off = all.cut_off || run.cut_off;
    all.text += (all.text.empty() ? "" : " ") + run.text;
  }
  if (all.cut_off) all.text.clear();
  return all;
}

// The processors this process may run on (a `taskset` narrows them).
int processors_allowed() {
  cpu_set_t mask;
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) return CPU_COUNT(&mask);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The processor's threads wait as the program has them (a short spin), whisper-cli's as a user's
  // shell leaves them (libgomp's spinning, unless the shell says otherwise).
  const CliWaits cli_waits{std::getenv("OMP_WAIT_POLICY") ? std::optional<std::string>(std::getenv("OMP_WAIT_POLICY"))
                                                          : std::nullopt};
  whisper::prepare_whisper_environment();
  const fs::path dir = fs::temp_directory_path() / fmt::format("parallel_bench_{}", ::getpid());
  fs::create_directories(dir / "whisper.cpp");
  const fs::path model = dir / "whisper.cpp" / "ggml-tiny.bin";
  auto written = testing::write_scripted_whisper_model(
      model, "[0.00] Good morning everyone. [2.00] [2.20] Today we look at the release plan. [5.00]", "en",
      testing::tiny_model_shape);
  if (!written) {
    std::fprintf(stderr, "parallel_bench: %s\n", written.error().c_str());
    return 1;
  }
  const std::vector<float> samples = bench::speech_of(dir, chunk_count * chunk_seconds);
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < chunk_count; ++i) {
    files.push_back(dir / fmt::format("chunk-{}.wav", i));
    bench::write_wav(files.back(), samples.data() + i * chunk_seconds * 16000, chunk_seconds * 16000);
  }

  ::setenv("TOVRINAX_WHISPER_DIR", WHISPER_CPP_LIBRARY_DIR, 1);
  auto models_root = std::make_shared<models::ModelsRoot>();
  models_root->set(dir);
  Runtime runtime{RuntimeOptions{.worker_threads = 2, .blocking_threads = 16}};
  auto monitor = new_system_monitor(false);
  ParallelProcessor processor = new_parallel_processor(ParallelProcessorConfig{.max_workers = parallel_worker_limit},
                                                       monitor, default_machine_services());
  processor.models_root = models_root;
  const std::uint64_t workers = std::min(processor.max_workers, monitor->calculate_safe_worker_count());
  const int threads = parallel_speech_thread_count();

  const int processors = processors_allowed();

  // The sides of a round: the processor, then whisper-cli with 1, 2 and 4 runs at once.
  constexpr std::size_t cli_ways[] = {1, 2, 4};
  constexpr std::size_t side_count = 1 + std::size(cli_ways);
  auto side_name = [&](std::size_t side) {
    return side == 0 ? std::string("processor") : fmt::format("whisper-cli, {} at once", cli_ways[side - 1]);
  };
  auto run_side = [&](std::size_t side, std::chrono::milliseconds limit) {
    Run run = side == 0 ? run_processor(runtime, processor, samples)
                        : run_cli_side_by_side(model, files, cli_ways[side - 1], processors, cli_waits, limit);
    if (!run.error.empty()) std::fprintf(stderr, "parallel_bench: %s: %s\n", side_name(side).c_str(), run.error.c_str());
    if (run.cut_off) run.seconds = std::chrono::duration<double>(limit).count();
    return run;
  };
  // Rounds of every side, the order turning each round; the first round is the untimed warm-up,
  // the processor first. A way of whisper-cli that takes three times as long as the fastest side
  // of its round so far (of the round before, when it comes first) cannot be the fastest and is
  // stopped there: one team of threads spinning on a shared machine took minutes for what the
  // others did in seconds.
  constexpr double cut_off_factor = 3;
  std::vector<std::vector<Run>> rounds;
  double fastest_before = 0;
  for (int round = 0; round <= runs; ++round) {
    std::vector<Run> sides(side_count);
    double fastest = 0;
    for (std::size_t turn = 0; turn < side_count; ++turn) {
      const std::size_t side = (turn + static_cast<std::size_t>(round)) % side_count;
      const double reference = fastest > 0 ? fastest : fastest_before;
      const auto limit = std::chrono::milliseconds(static_cast<long long>(cut_off_factor * reference * 1000) + 1000);
      sides[side] = run_side(side, limit);
      if (!sides[side].cut_off && (fastest == 0 || sides[side].seconds < fastest)) fastest = sides[side].seconds;
      if (!sides[side].error.empty()) {
        fs::remove_all(dir);
        return 1;
      }
    }
    rounds.push_back(std::move(sides));
    fastest_before = fastest;
  }
  const std::vector<Run> warm = rounds.front();
  rounds.erase(rounds.begin());

  bench::Goals goals;
  std::printf("%zu chunks of %zu s, tiny dimensions, temperature 0.3, beam of two, %d rounds, %d processors\n",
              chunk_count, chunk_seconds, runs, processors);
  std::string warm_figures;
  for (std::size_t side = 0; side < side_count; ++side)
    warm_figures += fmt::format("{}{} {:.3f} s", side ? ", " : "", side_name(side), warm[side].seconds);
  goals.show("warm-up round, not counted", warm_figures);
  auto seconds_of = [&](std::size_t side) {
    std::vector<double> seconds;
    for (const auto& round : rounds) seconds.push_back(round[side].seconds);
    return seconds;
  };
  auto runs_of = [&](std::size_t side) {
    std::size_t stopped = 0;
    for (const auto& round : rounds) stopped += round[side].cut_off ? 1 : 0;
    return bench::times_of(seconds_of(side)) +
           (stopped ? fmt::format("; {} stopped at its limit, counted as the limit", stopped) : std::string());
  };
  goals.show("parallel processor",
             fmt::format("{} workers sharing {} threads, waiting as in the program", workers, threads));
  goals.show("  its runs", runs_of(0));
  const std::string cli_waiting = cli_waits.policy ? "OMP_WAIT_POLICY=" + *cli_waits.policy : "spinning first, libgomp's default";
  for (std::size_t side = 1; side < side_count; ++side) {
    std::string shares;
    for (std::size_t i = 0; i < cli_ways[side - 1]; ++i)
      shares += fmt::format("{}{}", i ? "+" : "", worker_thread_share(processors, cli_ways[side - 1], i));
    goals.show(side_name(side).c_str(), fmt::format("{} threads, waiting {}", shares, cli_waiting));
    goals.show("  its runs", runs_of(side));
  }
  const std::string& text = rounds[0][0].text;
  goals.show("text", fmt::format("\"{:.60}...\"", text));
  // Every run that ended, the warm-up's too, gave the processor's first text.
  bool alike = true, same = true;
  std::string differs;
  for (std::size_t side = 0; side < side_count; ++side) {
    std::vector<const Run*> ended{&warm[side]};
    for (const auto& round : rounds) ended.push_back(&round[side]);
    std::erase_if(ended, [](const Run* run) { return run->cut_off; });
    for (const Run* run : ended) alike = alike && run->text == ended.front()->text;
    if (same && !ended.empty() && ended.front()->text != text) {
      same = false;
      differs = fmt::format("no: {} \"{:.40}\" against \"{:.40}\"", side_name(side), ended.front()->text, text);
    }
  }
  goals.judge("every run of each side alike", alike ? "yes" : "no", "the same texts", alike);
  goals.judge("every side alike", same ? "yes" : differs, "the same texts", same);
  std::vector<double> ratios;
  std::string fastest;
  for (const auto& round : rounds) {
    std::size_t best = 1;
    for (std::size_t side = 2; side < side_count; ++side)
      if (round[side].cut_off < round[best].cut_off ||
          (round[side].cut_off == round[best].cut_off && round[side].seconds < round[best].seconds))
        best = side;
    ratios.push_back(round[0].seconds / round[best].seconds);
    fastest += fmt::format("{}{}", fastest.empty() ? "" : " / ", cli_ways[best - 1]);
  }
  const double ratio = bench::median(ratios);
  goals.judge("processor beside the fastest whisper-cli", fmt::format("{:.3f}x ({})", ratio, bench::pairs_spread(ratios)),
              "<= 1.0x", ratio <= 1.0);
  goals.show("  the fastest whisper-cli, runs at once", fastest);
  fs::remove_all(dir);
  return goals.exit_status();
}
