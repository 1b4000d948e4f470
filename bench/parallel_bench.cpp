// The parallel chunk processor against whisper.cpp's own command-line program on 10 minutes of
// speech, with a scripted model of the real "tiny" model's dimensions: the processor transcribes
// the ten one-minute chunks with its workers (each its own engine and model and its share of the
// speech threads, as many as the machine allows, at most four), whisper-cli the same ten chunks one after the other as files of
// one run, with the engine's settings at the processor's temperature of 0.3. whisper.cpp seeds
// its sampling afresh for every run of the library, so each chunk's decoding is the same on both
// sides: the bench checks that every run gives the same texts on each side and on both. Both
// times are wall times from the start to the last chunk's text, model loading included (the
// processor's workers load theirs side by side). One pair runs first untimed (its times are
// printed, not counted): the first runs meet cold caches, and one slow pair would decide the
// median of a few. Then the two sides take turns run by run, the first of each pair alternating.
// Goal: the median of the timed pairs' ratios at most 1.0.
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

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// whisper-cli over the chunks' files in one run, timed from its start to its end.
Run run_cli(const fs::path& model, const std::vector<fs::path>& files, int threads) {
  platform::ProcessCommand command;
  command.program = WHISPER_CLI;
  // The processor's language is the pages' choice before they send one: detected, and translated.
  command.arguments = {"-m", model.string(), "-l", "auto", "-tr"};
  for (const auto& file : files) command.arguments.insert(command.arguments.end(), {"-f", file.string()});
  for (auto& argument : bench::whisper_cli_settings(threads, "0.3")) command.arguments.push_back(argument);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  auto ran = platform::run_process(command);
  run.seconds = seconds_since(start);
  if (!ran || !ran->status.success()) {
    run.error = ran ? ran->err : std::string("whisper-cli did not start");
    return run;
  }
  run.text = bench::cli_text(ran->out);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
  const int threads = inference_thread_count();

  std::vector<Run> ours, cli;
  auto run_side = [&](bool processor_side) {
    Run run = processor_side ? run_processor(runtime, processor, samples) : run_cli(model, files, threads);
    if (!run.error.empty())
      std::fprintf(stderr, "parallel_bench: %s: %s\n", processor_side ? "processor" : "whisper-cli", run.error.c_str());
    return run;
  };
  // The warm-up pair, the processor first as in the first timed pair.
  const Run warm_processor = run_side(true);
  const Run warm_cli = warm_processor.error.empty() ? run_side(false) : Run{};
  const bool ran = warm_processor.error.empty() && warm_cli.error.empty() &&
                   bench::take_turns(runs, [&](int, bool processor_side) {
                     Run run = run_side(processor_side);
                     if (!run.error.empty()) return false;
                     (processor_side ? ours : cli).push_back(std::move(run));
                     return true;
                   });
  if (!ran) {
    fs::remove_all(dir);
    return 1;
  }

  bench::Goals goals;
  std::printf("%zu chunks of %zu s, tiny dimensions, temperature 0.3, beam of two, %d runs each\n", chunk_count,
              chunk_seconds, runs);
  auto seconds_of = [](const std::vector<Run>& list) {
    std::vector<double> seconds;
    for (const auto& run : list) seconds.push_back(run.seconds);
    return seconds;
  };
  goals.show("warm-up pair, not counted", fmt::format("processor {:.3f} s, whisper-cli {:.3f} s = {:.3f}x", warm_processor.seconds,
                                                      warm_cli.seconds, warm_processor.seconds / warm_cli.seconds));
  goals.show("parallel processor", fmt::format("{} workers sharing {} threads", workers, threads));
  goals.show("  its runs", bench::times_of(seconds_of(ours)));
  goals.show("whisper-cli, the chunks in turn", fmt::format("{} threads", threads));
  goals.show("  its runs", bench::times_of(seconds_of(cli)));
  goals.show("text", fmt::format("\"{:.60}...\"", ours[0].text));
  auto steady = [](const std::vector<Run>& list) {
    return std::all_of(list.begin(), list.end(), [&](const Run& run) { return run.text == list[0].text; });
  };
  // The warm-up's runs did the same work as every other.
  const bool alike = steady(ours) && steady(cli) && warm_processor.text == ours[0].text && warm_cli.text == cli[0].text;
  goals.judge("every run of each side alike", alike ? "yes" : "no", "the same texts", alike);
  const bool same = ours[0].text == cli[0].text;
  goals.judge("both sides alike",
              same ? "yes" : fmt::format("no: \"{:.40}\" against \"{:.40}\"", ours[0].text, cli[0].text),
              "the same texts", same);
  const auto ratios = bench::pair_ratios(seconds_of(ours), seconds_of(cli));
  const double ratio = bench::median(ratios);
  goals.judge("processor beside whisper-cli, median of timed pairs", fmt::format("{:.3f}x ({})", ratio, bench::pairs_spread(ratios)),
              "<= 1.0x", ratio <= 1.0);
  fs::remove_all(dir);
  return goals.exit_status();
}
