// The speech engine against whisper.cpp's own command-line program, both on the library built with
// this program, on 60 s of espeak speech with a scripted model of the real "tiny" model's
// dimensions. Goal: the engine's run (what whisper_transcribe_audio does) takes at most 1.05 times
// whisper-cli's processing time with the same thread count, beam size and language.
//
//   cmake --build build/default --target whisper_bench whisper-cli
//   build/default/bench/whisper_bench [RUNS]
#include "platform/process.hpp"
#include "scripted_model.hpp"
#include "whisper_engine/whisper_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tovrinax::whisper;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 60 s of speech: one espeak paragraph repeated.
std::vector<float> minute_of_speech(const fs::path& dir) {
  fs::path wav = dir / "speech.wav", raw = dir / "speech.raw";
  tovrinax::platform::run_program_on_path(
      "espeak-ng", {"-w", wav.string(), "Good morning everyone. Today we look at the release plan, the open issues and "
                                        "the budget for the next quarter. Please keep your updates short."});
  tovrinax::platform::run_program_on_path("sox", {wav.string(), "-r", "16000", "-c", "1", "-b", "32", "-e",
                                                  "floating-point", "-t", "raw", raw.string()});
  std::string bytes = read_file(raw);
  std::vector<float> once(bytes.size() / 4);
  std::memcpy(once.data(), bytes.data(), once.size() * 4);
  std::vector<float> samples;
  while (!once.empty() && samples.size() < 60 * 16000) samples.insert(samples.end(), once.begin(), once.end());
  samples.resize(60 * 16000);
  return samples;
}

void write_wav(const fs::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (float s : samples) {
    auto v = static_cast<std::int16_t>(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  fs::path dir = fs::temp_directory_path() / ("whisper_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "whisper.cpp");
  fs::path model = dir / "whisper.cpp" / "ggml-tiny.bin";
  auto written = tovrinax::testing::write_scripted_whisper_model(
      model, "[0.00] Good morning everyone. [2.00] [2.20] Today we look at the release plan. [5.00]", "en",
      tovrinax::testing::tiny_model_shape);
  if (!written) {
    std::fprintf(stderr, "whisper_bench: %s\n", written.error().c_str());
    return 1;
  }
  std::vector<float> samples = minute_of_speech(dir);
  write_wav(dir / "speech.wav", samples);

  ::setenv("TOVRINAX_WHISPER_DIR", WHISPER_CPP_LIBRARY_DIR, 1);
  auto engine = new_whisper_engine(dir).value();
  discover_whisper_models(*engine);
  if (auto loaded = load_whisper_model(*engine, "tiny"); !loaded) {
    std::fprintf(stderr, "whisper_bench: %s\n", loaded.error().full().c_str());
    return 1;
  }
  int threads = inference_thread_count();

  double engine_best = 1e9;
  std::string text;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto chunk = transcribe_chunk(*engine, samples, "en");
    engine_best = std::min(engine_best, seconds_since(start));
    if (!chunk) {
      std::fprintf(stderr, "whisper_bench: %s\n", chunk.error().full().c_str());
      return 1;
    }
    text = chunk->text;
  }

  // whisper-cli with the engine's decoding settings (a live chunk's temperature of 0.2 included: above
  // zero whisper.cpp samples with its best-of decoders instead of the beams); its own timings,
  // without the model load.
  double cli_best = 1e9;
  std::regex total(R"(total time =\s*([0-9.]+) ms)"), load(R"(load time =\s*([0-9.]+) ms)");
  for (int i = 0; i < runs; ++i) {
    tovrinax::platform::ProcessCommand command;
    command.program = WHISPER_CLI;
    command.arguments = {"-m", model.string(), "-f", (dir / "speech.wav").string(), "-t", std::to_string(threads),
                         "-l", "en", "-bs", "2", "-tp", "0.2", "-nt"};
    auto ran = tovrinax::platform::run_process(command);
    std::string output = ran ? ran->out + ran->err : std::string();
    std::smatch t, l;
    if (!std::regex_search(output, t, total) || !std::regex_search(output, l, load)) {
      std::fprintf(stderr, "whisper_bench: whisper-cli printed no timings:\n%s\n", output.c_str());
      return 1;
    }
    cli_best = std::min(cli_best, (std::stod(t[1]) - std::stod(l[1])) / 1000.0);
  }

  double ratio = engine_best / cli_best;
  std::printf("threads %d, 60 s of speech, tiny dimensions, best of %d\n", threads, runs);
  std::printf("engine (transcribe_chunk)  %.3f s  -> \"%.60s...\"\n", engine_best, text.c_str());
  std::printf("whisper-cli (same library) %.3f s\n", cli_best);
  std::printf("ratio %.3f (goal <= 1.05): %s\n", ratio, ratio <= 1.05 ? "met" : "NOT MET");
  fs::remove_all(dir);
  return ratio <= 1.05 ? 0 : 1;
}
