// The speech engine against whisper.cpp's own command-line program, both on the library built with
// this program, on 60 s of speech: by default espeak speech with a scripted model of the real
// "tiny" model's dimensions, or with WHISPER_BENCH_MODEL a real model file and with
// WHISPER_BENCH_VOICE one of piper's voices (the test models and voices of scripts/test-models).
// Both decode at temperature 0 with the engine's beam of two and its thresholds, so each run does
// the same work: the bench checks that every run of each side gives the same text and the same
// model runs, and that the two sides give the same text and the same encoder and decoder runs
// (whisper-cli counts them as the engine does, see whisper_cli_counts.cpp). Every run's time is
// printed. One pair runs first untimed (its times are printed, not counted): the first runs meet
// cold caches, and one slow pair would decide the median of a few. Then the two sides take turns,
// the first of each pair alternating, and the goal is on the median of the timed pairs' ratios: the
// engine's run (what a chunk's transcription runs in the library) takes at most 1.05 times
// whisper-cli's processing time with the same thread count.
// whisper-cli decoding greedily runs beside them for its figures (time, and with a real model the
// word error rate of each side), without a goal: what the beam costs and what it gains.
//
//   cmake --build build/default --target whisper_bench whisper-cli
//   [WHISPER_BENCH_MODEL=build/default/test-models/whisper/ggml-base.bin]
//   [WHISPER_BENCH_VOICE=build/default/test-models/voices/en_US-john-medium.onnx]
//   build/default/bench/whisper_bench [RUNS (5)]
#include "busy_machine.hpp"
#include "goals.hpp"
#include "speech_bench_common.hpp"

#include "platform/process.hpp"
#include "records/compute_threads.hpp"
#include "scripted_model.hpp"
#include "whisper_engine/whisper_engine.hpp"
#include "whisper_engine/whisper_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The number after `label` and "=" in whisper.cpp's timing lines ("  encode time =   12.3 ms /  2
// runs"), and the count after the next "/" when `runs` is asked for.
std::optional<double> timing(const std::string& output, std::string_view label, bool runs = false) {
  auto at = output.find(label);
  if (at == std::string::npos) return std::nullopt;
  at = output.find('=', at);
  if (at == std::string::npos) return std::nullopt;
  if (runs) {
    at = output.find('/', at);
    if (at == std::string::npos) return std::nullopt;
  }
  const char* begin = output.c_str() + at + 1;
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  if (end == begin) return std::nullopt;
  return value;
}

struct Run {
  double seconds = 0;
  std::string text;
  std::string work;  // the model runs, as the side can tell them
};

std::string join_texts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : " ") + text;
  return joined;
}

std::string times_of(const std::vector<Run>& runs) {
  std::vector<double> seconds;
  for (const auto& run : runs) seconds.push_back(run.seconds);
  return bench::times_of(seconds);
}

bool all_alike(const std::vector<Run>& runs) {
  return std::all_of(runs.begin(), runs.end(),
                     [&](const Run& run) { return run.text == runs[0].text && run.work == runs[0].work; });
}

// whisper-cli's run of the speech with `settings`: its time without the model load, its text, the
// model runs it counted and its own timings; none (with the reason printed) when it printed no timings.
std::optional<Run> run_cli(const fs::path& model, const fs::path& speech, const std::vector<std::string>& settings,
                           std::string* counted_runs) {
  tovrinax::platform::ProcessCommand command;
  command.program = WHISPER_CLI;
  command.arguments = {"-m", model.string(), "-f", speech.string(), "-l", "en"};
  for (const auto& argument : settings) command.arguments.push_back(argument);
  auto ran = tovrinax::platform::run_process(command);
  std::string output = ran ? ran->out + ran->err : std::string();
  auto total = timing(output, "total time"), load = timing(output, "load time");
  auto encode = timing(output, "encode time", true), decode = timing(output, "decode time", true),
       batchd = timing(output, "batchd time", true), prompt = timing(output, "prompt time", true);
  auto fallbacks = output.find("fallbacks =");
  auto counted = output.find("model runs counted: ");
  if (!total || !load || !encode || !decode || !batchd || !prompt || fallbacks == std::string::npos ||
      counted == std::string::npos) {
    std::fprintf(stderr, "whisper_bench: whisper-cli printed no timings:\n%s\n", output.c_str());
    return std::nullopt;
  }
  counted += std::strlen("model runs counted: ");
  const std::string counts = output.substr(counted, output.find('\n', counted) - counted);
  const std::string fallback_line = output.substr(fallbacks, output.find('\n', fallbacks) - fallbacks);
  if (counted_runs) *counted_runs = counts;
  return Run{(*total - *load) / 1000.0, bench::cli_text(ran->out),
             fmt::format("{}; its timings: {} encode, decode {}, batchd {}, prompt {}; {}", counts, *encode, *decode,
                         *batchd, *prompt, fallback_line)};
}

// The engine's run of `samples` at each thread count from one to the bench's processors (more than
// the engine takes), beside the count the engine chooses for a run itself (as when its caller
// counts none), idle or beside twice the bench's processors' spinning threads. After one untimed
// run, the engine that chooses runs first in even passes and last in odd ones; the median over the
// passes of each count's run is judged: the chosen count's within 10 % of the best count's.
bool thread_sweep(const WhisperContext& context, const WhisperJob& job, std::span<const float> samples, int passes,
                  bool loaded, bench::Goals& goals) {
  // Every count the bench's processors allow, though the engine takes fewer.
  const int usual = inference_thread_count();
  const int most = std::max(usual, bench::processors_of_the_bench());
  std::optional<bench::Spinners> spinners;
  if (loaded) spinners.emplace(2);
  std::printf("\nthread sweep %s: %zu s of speech, 1 to %d threads on %d processors%s, load %s\n",
              loaded ? "loaded" : "idle", samples.size() / 16000, most, bench::processors_of_the_bench(),
              spinners ? fmt::format(" beside {} spinning threads", spinners->threads()).c_str() : "",
              bench::machine_load().c_str());
  std::fflush(stdout);
  // Index 0: the engine's own choice; 1..most: that many threads.
  std::vector<std::vector<double>> times(static_cast<std::size_t>(most) + 1);
  int chosen = 0;
  auto measure = [&](std::size_t index) {
    // The choice looks at the processors for a tenth of a second, once for a whole import or
    // recording, not once a run: it is made before the run's time starts.
    const int threads =
        index == 0 ? tovrinax::ComputeThreads::for_this_process(usual).next() : static_cast<int>(index);
    if (index == 0) chosen = threads;
    const auto start = std::chrono::steady_clock::now();
    auto texts = run_whisper_full(context, job, samples, {.threads = threads});
    if (!texts) {
      std::fprintf(stderr, "whisper_bench: %s\n", texts.error().full().c_str());
      return false;
    }
    times[index].push_back(seconds_since(start));
    return true;
  };
  // One untimed run first: the first run after the load changed was the slowest of its side.
  if (!measure(0)) return false;
  times[0].clear();
  for (int pass = 0; pass < passes; ++pass) {
    if (pass % 2 == 0 && !measure(0)) return false;
    for (std::size_t count = 1; count < times.size(); ++count)
      if (!measure(count)) return false;
    if (pass % 2 == 1 && !measure(0)) return false;
  }
  std::size_t best = 1;
  for (std::size_t count = 1; count < times.size(); ++count)
    if (bench::median(times[count]) < bench::median(times[best])) best = count;
  for (std::size_t index = 0; index < times.size(); ++index)
    std::printf("  %-16s %s%s\n", index == 0 ? fmt::format("chosen ({} thr)", chosen).c_str() : fmt::format("{} thr", index).c_str(),
                bench::times_of(times[index]).c_str(), index == best ? "  best" : "");
  const double ratio = bench::median(times[0]) / bench::median(times[best]);
  goals.judge(fmt::format("thread count chosen / best of the sweep, {}", loaded ? "loaded" : "idle").c_str(),
              fmt::format("{:.2f} s / {:.2f} s ({} thr) = {:.3f}×", bench::median(times[0]), bench::median(times[best]), best, ratio),
              "≤ 1.10× the best", ratio <= 1.10);
  std::printf("  load after: %s\n", bench::machine_load().c_str());
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // As the desktop program runs the library: its threads spin briefly, then sleep (whisper-cli inherits it).
  prepare_whisper_environment();
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  constexpr std::size_t speech_seconds = 60;
  fs::path dir = fs::temp_directory_path() / ("whisper_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "whisper.cpp");
  const char* real_model = std::getenv("WHISPER_BENCH_MODEL");
  const char* voice = std::getenv("WHISPER_BENCH_VOICE");
  // The engine finds a model by its file name, "ggml-<name>.bin".
  fs::path model = dir / "whisper.cpp" / (real_model ? fs::path(real_model).filename() : fs::path("ggml-tiny.bin"));
  std::string name = model.stem().string().substr(std::string_view("ggml-").size());
  if (real_model) {
    fs::copy_file(real_model, model);
  } else if (auto written = tovrinax::testing::write_scripted_whisper_model(
                 model, "[0.00] Good morning everyone. [2.00] [2.20] Today we look at the release plan. [5.00]", "en",
                 tovrinax::testing::tiny_model_shape);
             !written) {
    std::fprintf(stderr, "whisper_bench: %s\n", written.error().c_str());
    return 1;
  }
  std::vector<float> samples;
  // The words said, for the word error rate of a real model: the paragraph as often as it fits.
  std::vector<std::string> said;
  if (voice) {
    const auto once = bench::piper_paragraph(dir, voice);
    samples = bench::repeated(once, speech_seconds);
    const auto paragraph = bench::words_in(bench::bench_paragraph);
    const auto count = static_cast<std::size_t>(static_cast<double>(paragraph.size() * samples.size()) / static_cast<double>(once.size()) + 0.5);
    for (std::size_t i = 0; i < count; ++i) said.push_back(paragraph[i % paragraph.size()]);
  } else {
    samples = bench::speech_of(dir, speech_seconds);
  }
  bench::write_wav(dir / "speech.wav", samples.data(), samples.size());

  ::setenv("TOVRINAX_WHISPER_DIR", WHISPER_CPP_LIBRARY_DIR, 1);
  auto engine = new_whisper_engine(dir, default_machine_services()).value();
  discover_whisper_models(*engine);
  if (auto loaded = load_whisper_model(*engine, name); !loaded) {
    std::fprintf(stderr, "whisper_bench: %s\n", loaded.error().full().c_str());
    return 1;
  }
  const auto context = std::get<std::shared_ptr<WhisperContext>>(engine->model_slot);
  const int threads = inference_thread_count();
  // A chunk's run as the engine makes it (beam of two, its thresholds), at temperature 0.
  const WhisperJob job{2, 0.0f, std::string("en"), false, std::nullopt};

  auto run_engine = [&]() -> std::optional<Run> {
    WhisperRunCounts counts;
    auto start = std::chrono::steady_clock::now();
    auto texts = run_whisper_full(*context, job, samples, {.threads = threads, .counts = &counts});
    const double seconds = seconds_since(start);
    if (!texts) {
      std::fprintf(stderr, "whisper_bench: %s\n", texts.error().full().c_str());
      return std::nullopt;
    }
    return Run{seconds, bench::words_of(join_texts(segment_texts(*texts))),
               fmt::format("{} encoder runs, {} decoder runs", counts.encoder_runs, counts.decoder_runs)};
  };
  // whisper-cli with the engine's settings at temperature 0.
  const auto beam_settings = bench::whisper_cli_settings(threads, "0.0");

  // The warm-up pair, engine first as in the first timed pair.
  const auto warm_engine = run_engine();
  const auto warm_cli = warm_engine ? run_cli(model, dir / "speech.wav", beam_settings, nullptr) : std::nullopt;
  if (!warm_cli) return 1;

  std::vector<Run> ours;
  std::vector<Run> cli;
  std::vector<Run> cli_greedy;
  std::string cli_counts;
  // The two sides take turns, the first of each pair alternating, so a change of the machine's
  // load meets both; whisper-cli's greedy run follows each pair.
  for (int i = 0; i < runs; ++i) {
    std::optional<Run> engine, beam;
    auto engine_side = [&] { return (engine = run_engine()).has_value(); };
    auto cli_side = [&] {
      beam = run_cli(model, dir / "speech.wav", beam_settings, i == 0 ? &cli_counts : nullptr);
      return beam.has_value();
    };
    if (i % 2 == 0 ? !(engine_side() && cli_side()) : !(cli_side() && engine_side())) return 1;
    auto settings = beam_settings;
    *(std::find(settings.begin(), settings.end(), "-bs") + 1) = "1";  // a beam of one: greedy
    auto greedy = run_cli(model, dir / "speech.wav", settings, nullptr);
    if (!greedy) return 1;
    ours.push_back(std::move(*engine));
    cli.push_back(std::move(*beam));
    cli_greedy.push_back(std::move(*greedy));
  }

  bench::Goals goals;
  std::printf("threads %d, %zu s of %s, %s, %d runs each, temperature 0, beam of two\n", threads, speech_seconds,
              voice ? fs::path(voice).stem().c_str() : "espeak speech",
              real_model ? model.filename().c_str() : "scripted model of tiny dimensions", runs);
  goals.show("warm-up pair, not counted", fmt::format("engine {:.3f} s, whisper-cli {:.3f} s = {:.3f}x", warm_engine->seconds,
                                                      warm_cli->seconds, warm_engine->seconds / warm_cli->seconds));
  goals.show("engine (the library run of a chunk)", times_of(ours));
  goals.show("  its work", ours[0].work);
  goals.show("whisper-cli (same library)", times_of(cli));
  goals.show("  its work", cli[0].work);
  goals.show("whisper-cli decoding greedily", times_of(cli_greedy));
  goals.show("  its work", cli_greedy[0].work);
  goals.show("text", fmt::format("\"{:.60}...\"", ours[0].text));
  if (!said.empty()) {
    goals.show("word error rate, engine", fmt::format("{:.1f} %", 100 * bench::word_error_rate(said, ours[0].text)));
    goals.show("word error rate, whisper-cli greedy", fmt::format("{:.1f} %", 100 * bench::word_error_rate(said, cli_greedy[0].text)));
  }
  // The warm-up's runs did the same work as every other.
  std::vector<Run> every_engine_run = ours, every_cli_run = cli;
  every_engine_run.push_back(*warm_engine);
  every_cli_run.push_back(*warm_cli);
  const bool steady = all_alike(every_engine_run) && all_alike(every_cli_run);
  const bool same = ours[0].text == cli[0].text && ours[0].work == cli_counts;
  goals.judge("every run of each side alike", steady ? "yes" : "no", "the same text and model runs", steady);
  goals.judge("both sides alike",
              same ? "yes"
                   : fmt::format("no: \"{:.40}\", {} against \"{:.40}\", {}", ours[0].text, ours[0].work, cli[0].text,
                                 cli_counts),
              "the same text, encoder and decoder runs", same);
  std::vector<double> our_seconds, cli_seconds;
  for (const auto& run : ours) our_seconds.push_back(run.seconds);
  for (const auto& run : cli) cli_seconds.push_back(run.seconds);
  const auto ratios = bench::pair_ratios(our_seconds, cli_seconds);
  const double ratio = bench::median(ratios);
  goals.judge("engine beside whisper-cli, median of timed pairs", fmt::format("{:.3f}x ({})", ratio, bench::pairs_spread(ratios)),
              "<= 1.05x", ratio <= 1.05);
  // The sweep on the first 30 s, the longest chunk the engine runs at once.
  const std::span<const float> chunk(samples.data(), std::min<std::size_t>(samples.size(), 30 * 16000));
  for (bool loaded : {false, true})
    if (!thread_sweep(*context, job, chunk, runs, loaded, goals)) return 1;
  fs::remove_all(dir);
  return goals.exit_status();
}
