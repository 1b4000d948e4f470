// Importing an hour of audio without transcription: decoding an MP3 in process, the conversion to
// 16 kHz mono and the speech detection, beside FFmpeg decoding and resampling the same file
// alone (`ffmpeg -i FILE -ar 16000 -ac 1 -f f32le -`). The goal is at most 1.3 times FFmpeg's time.
//   import_bench [SECONDS (3600)] [side-by-side]
// "side-by-side" hears the pieces of the file each through its own model calls, as before the
// pieces were heard in step, for comparison.
#include "goals.hpp"

#include "audio/decoder.hpp"
#include "audio/vad.hpp"
#include "core/onnx_runtime.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <filesystem>

using namespace tovrinax;
namespace fs = std::filesystem;

namespace {
bool run(const std::string& program, const std::vector<std::string>& arguments) {
  auto found = platform::find_program_on_path(program);
  if (!found) return false;
  auto result = platform::run_process({*found, arguments});
  if (!result || !result->status.success()) {
    std::fprintf(stderr, "%s failed: %s\n", program.c_str(), result ? result->err.c_str() : "");
    return false;
  }
  return true;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

int main(int argc, char** argv) {
  const double length = argc > 1 ? std::atof(argv[1]) : 3600.0;
  const bool side_by_side = argc > 2 && std::string_view(argv[2]) == "side-by-side";
  auto runtime = initialize_onnx_runtime(ONNX_RUNTIME_LIBRARY);
  if (!runtime) {
    std::fprintf(stderr, "ONNX Runtime: %s\n", runtime.error().c_str());
    return 1;
  }
  fs::path folder = fs::temp_directory_path() / fmt::format("import-bench-{}", ::getpid());
  fs::create_directories(folder);
  const fs::path speech = folder / "speech.wav", file = folder / "hour.mp3";
  // Speech with pauses, repeated for the whole length: stereo 44.1 kHz, as a typical recording.
  if (!run("espeak-ng", {"-v", "en", "-w", speech.string(),
                         "Good morning everyone. The budget review starts now, and we look at the figures."}) ||
      !run("ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", speech.string(), "-af", "apad=pad_dur=2", "-t",
                      fmt::format("{}", length), "-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "96k",
                      file.string()})) {
    fs::remove_all(folder);
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  bool baseline_ok = run("sh", {"-c", fmt::format("ffmpeg -v error -i '{}' -ar 16000 -ac 1 -f f32le - > /dev/null", file.string())});
  const double ffmpeg_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  // Decoding and the conversion run as one stream; the conversion's own time is its tail after the
  // last packet.
  double decode_seconds = 0;
  auto decoded = audio::decode_audio_file(file, {}, [&](std::uint32_t percent, const std::string&) {
    if (percent == 0) decode_seconds = seconds_since(start);
  });
  if (!decoded) {
    std::fprintf(stderr, "decode: %s\n", decoded.error().c_str());
    fs::remove_all(folder);
    return 1;
  }
  auto samples = std::move(decoded->samples);
  const double convert_seconds = seconds_since(start) - decode_seconds;
  // As the import hears a file: long files in pieces, a group of pieces per model call.
  audio::FileVadReporting reporting;
  if (!side_by_side) reporting.batch_model = audio::create_vad_batch_model;
  const std::clock_t detection_cpu = std::clock();
  auto segments = audio::detect_speech_in_file(samples, 2000, reporting,
                                               [] { return audio::create_vad_processor(16000, 2000); });
  const double ours = seconds_since(start);
  const double detection_cpu_seconds = static_cast<double>(std::clock() - detection_cpu) / CLOCKS_PER_SEC;
  fs::remove_all(folder);
  if (!segments) {
    std::fprintf(stderr, "speech detection: %s\n", segments.error().c_str());
    return 1;
  }

  bench::Goals goals;
  goals.show("ffmpeg decode + resample", fmt::format("{:.1f} s", ffmpeg_seconds));
  goals.show("decode and down-mix (in process)", fmt::format("{:.1f} s", decode_seconds));
  goals.show("resampling after the last packet", fmt::format("{:.1f} s", convert_seconds));
  goals.show(side_by_side ? "speech detection (side by side)" : "speech detection",
             fmt::format("{:.1f} s ({:.1f} s of processor time), {} segments", ours - decode_seconds - convert_seconds,
                         detection_cpu_seconds, segments->size()));
  goals.judge(fmt::format("import of {:.0f} s without transcription", length).c_str(),
              fmt::format("{:.1f} s = {:.2f}x ffmpeg", ours, ours / ffmpeg_seconds), "<= 1.3x ffmpeg",
              baseline_ok && ours <= 1.3 * ffmpeg_seconds);
  return goals.exit_status();
}
