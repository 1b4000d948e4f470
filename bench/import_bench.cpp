// Importing an hour of audio without transcription: decoding an MP3 in process, the conversion to
// 16 kHz mono and the speech detection, beside FFmpeg decoding and resampling the same file
// alone (`ffmpeg -i FILE -ar 16000 -ac 1 -f f32le -`). The goal is at most 1.3 times FFmpeg's time.
//   import_bench [SECONDS (3600)] [side-by-side]
// With IMPORT_BENCH_AUDIO set, the generated file is kept at that path and used again by later runs
// (which then keep its length), so runs compare the steps on one file without making it again.
// "side-by-side" hears the pieces of the file each through its own model calls, as before the
// pieces were heard in step, for comparison. The file is a generated meeting: several speakers at
// different levels, pauses of every length and room noise, so the detection ends and starts speech
// as it does in a real recording.
#include "goals.hpp"

#include "audio/decoder.hpp"
#include "audio/vad.hpp"
#include "core/onnx_runtime.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <filesystem>
#include <iterator>
#include <string>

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

// A stand-in for a recorded meeting: three speakers (one near the microphone, two further away and
// quieter) taking turns over twelve lines, with the pauses of talk (short ones inside a turn, longer
// ones between turns, now and then a long silence) and a faint room noise under everything; a cycle
// of about four minutes repeated for the whole length, as stereo 44.1 kHz MP3.
bool make_meeting_audio(const fs::path& folder, const fs::path& file, double length) {
  static const char* const lines[] = {
      "Good morning everyone, thanks for joining. Let's start with the budget review.",
      "The figures for the third quarter came in slightly below what we planned.",
      "Marketing spent about twelve percent more than expected, mostly on the trade fair.",
      "Can you say a bit more about that? Was it the booth or the travel?",
      "Mostly the booth. We also printed new brochures, which we had not planned for.",
      "Okay. I think that is fine as long as the leads come through.",
      "We got around three hundred contacts, and sales is following up this week.",
      "Good. Next point is the hiring plan for the support team.",
      "We have two open positions, and the first interviews are on Thursday.",
      "Do we need a third person before the holidays, or can we wait until January?",
      "I would rather wait. The ticket numbers went down after the last release.",
      "Alright, let's wait then. Anything else before we move on to the roadmap?",
  };
  struct Speaker {
    const char* voice;
    const char* words_per_minute;
    const char* gain;
  };
  static const Speaker speakers[] = {{"en-gb", "165", "1.0"}, {"en-us+f2", "180", "0.55"}, {"en-gb-scotland+m3", "150", "0.3"}};
  static const double pauses[] = {0.4, 2.6, 0.8, 3.5, 1.2, 0.6, 4.8, 0.5, 2.2, 1.0, 7.5, 0.7, 3.0, 0.9, 1.6, 5.5, 0.4, 2.8};
  const fs::path list = folder / "cycle.txt";
  std::string entries;
  std::size_t k = 0;
  for (std::size_t round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < std::size(lines); ++i, ++k) {
      const Speaker& speaker = speakers[(i + round) % std::size(speakers)];
      const fs::path said = folder / fmt::format("said-{}.wav", k), turn = folder / fmt::format("turn-{}.wav", k);
      if (!run("espeak-ng", {"-v", speaker.voice, "-s", speaker.words_per_minute, "-w", said.string(), lines[i]}) ||
          !run("ffmpeg", {"-v", "error", "-i", said.string(), "-af",
                          fmt::format("volume={},apad=pad_dur={}", speaker.gain, pauses[k % std::size(pauses)]), "-ar",
                          "22050", "-ac", "1", "-y", turn.string()}))
        return false;
      entries += fmt::format("file '{}'\n", turn.string());
    }
  }
  if (FILE* out = std::fopen(list.string().c_str(), "w")) {
    std::fputs(entries.c_str(), out);
    std::fclose(out);
  } else {
    return false;
  }
  const fs::path cycle = folder / "cycle.wav";
  return run("ffmpeg", {"-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-y",
                        cycle.string()}) &&
         run("ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", cycle.string(), "-f", "lavfi", "-i",
                        "anoisesrc=color=pink:amplitude=0.004:seed=7", "-filter_complex",
                        "[0:a]aresample=44100[speech];[1:a]aresample=44100[room];"
                        "[speech][room]amix=inputs=2:duration=first:normalize=0",
                        "-t", fmt::format("{}", length), "-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a",
                        "96k", "-y", file.string()});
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
  const char* kept = std::getenv("IMPORT_BENCH_AUDIO");
  const fs::path file = kept && *kept ? fs::path(kept) : folder / "hour.mp3";
  if (!fs::exists(file) && !make_meeting_audio(folder, file, length)) {
    fs::remove_all(folder);
    return 1;
  }

  auto start = std::chrono::steady_clock::now();
  bool baseline_ok = run("sh", {"-c", fmt::format("ffmpeg -v error -i '{}' -ar 16000 -ac 1 -f f32le - > /dev/null", file.string())});
  const double ffmpeg_seconds = seconds_since(start);

  start = std::chrono::steady_clock::now();
  const std::clock_t decoding_cpu = std::clock();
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
  const double decoding_cpu_seconds = static_cast<double>(std::clock() - decoding_cpu) / CLOCKS_PER_SEC;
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
  goals.show("processor time of both", fmt::format("{:.1f} s", decoding_cpu_seconds));
  goals.show(side_by_side ? "speech detection (side by side)" : "speech detection",
             fmt::format("{:.1f} s ({:.1f} s of processor time), {} segments", ours - decode_seconds - convert_seconds,
                         detection_cpu_seconds, segments->size()));
  goals.judge(fmt::format("import of {:.0f} s without transcription", length).c_str(),
              fmt::format("{:.1f} s = {:.2f}x ffmpeg", ours, ours / ffmpeg_seconds), "<= 1.3x ffmpeg",
              baseline_ok && ours <= 1.3 * ffmpeg_seconds);
  return goals.exit_status();
}
