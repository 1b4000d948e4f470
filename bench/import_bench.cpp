// Importing an hour of audio without transcription, as the import runs it: the file decoded in
// process into the decoded audio's spool while the speech detection hears it, beside FFmpeg
// decoding and resampling the same file alone (`ffmpeg -i FILE -ar 16000 -ac 1 -f f32le -`) and
// beside FFmpeg run on as many pieces of it at once as the import has workers (`-ss START -t LENGTH`
// each, all started together: what a user's processors allow FFmpeg), for MP3, AAC, FLAC, Opus and
// WAV. Goals for every format: at most FFmpeg's time alone and twice its processor time, at most
// 1.2 times the time of FFmpeg on the pieces, and the speech detection's listeners (heard once more
// on the decoded audio, alone) at most 4 s of processor time an hour. The three sides take turns:
// IMPORT_BENCH_PAIRS rounds (5) a format, each side first in turn; the medians of the rounds'
// ratios are judged, and of the detection's runs its median.
//   import_bench [SECONDS (3600)] [FORMATS (mp3,aac,flac,opus,wav)]
//   import_bench memory [HOURS (10)]
// IMPORT_BENCH_WORKERS sets the workers of the decode and of the detection (as the import's
// background threads do); by default one per processor the bench may use.
// With IMPORT_BENCH_AUDIO set to a folder, the generated files are kept there and used again by
// later runs (which then keep their length), so runs compare the steps on the same files.
// The audio is a generated meeting: several speakers at different levels, pauses of every length
// and room noise, so the detection starts and ends speech as it does in a real recording.
// With IMPORT_BENCH_SEGMENTS set to a folder, each format's segments are written there the first
// time (FORMAT.segments) and compared with what is written there on later runs, so a change of the
// detection can be checked against another build on the same files: it must find the same
// segments, sample for sample.
// "memory" imports hours of silence (made with FFmpeg's anullsrc into a small MP3) and judges the
// peak resident memory of the whole process, which holds the decoded audio in a file and not in
// memory.
#include "goals.hpp"

#include "audio/decode/decoder.hpp"
#include "audio/hardware_detector.hpp"
#include "audio/decode/sample_spool.hpp"
#include "audio/pipeline/vad.hpp"
#include "audio_import/speech_run.hpp"
#include "core/onnx_runtime.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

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

// The processor time of this process and of its ended children so far.
double processor_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A stand-in for a recorded meeting: three speakers (one near the microphone, two further away and
// quieter) taking turns over twelve lines, with the pauses of talk (short ones inside a turn, longer
// ones between turns, now and then a long silence) and a faint room noise under everything; a cycle
// of about four minutes repeated for the whole length, as stereo 44.1 kHz WAV.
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
  std::ofstream(list) << entries;
  const fs::path cycle = folder / "cycle.wav";
  return run("ffmpeg", {"-v", "error", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-y",
                        cycle.string()}) &&
         run("ffmpeg", {"-v", "error", "-stream_loop", "-1", "-i", cycle.string(), "-f", "lavfi", "-i",
                        "anoisesrc=color=pink:amplitude=0.004:seed=7", "-filter_complex",
                        "[0:a]aresample=44100[speech];[1:a]aresample=44100[room];"
                        "[speech][room]amix=inputs=2:duration=first:normalize=0",
                        "-t", fmt::format("{}", length), "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", "-y",
                        file.string()});
}

struct Format {
  std::string_view name;
  std::string_view extension;
  std::vector<std::string> encoding;  // FFmpeg's options for the file, from the meeting's WAV
};

const std::vector<Format>& formats() {
  static const std::vector<Format> list{
      {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "96k"}},
      {"aac", "m4a", {"-c:a", "aac", "-b:a", "96k"}},
      {"flac", "flac", {"-c:a", "flac"}},
      // Opus in an Ogg file: the import takes no ".opus" name.
      {"opus", "ogg", {"-c:a", "libopus", "-b:a", "48k"}},
      {"wav", "wav", {}},
  };
  return list;
}

// The file of one format, made from the meeting's WAV when it is not there yet.
std::optional<fs::path> audio_of(const fs::path& folder, const Format& format, double length) {
  const fs::path wav = folder / "meeting.wav";
  if (!fs::exists(wav) && !make_meeting_audio(folder, wav, length)) return std::nullopt;
  if (format.name == "wav") return wav;
  const fs::path file = folder / fmt::format("meeting.{}", format.extension);
  if (fs::exists(file)) return file;
  std::vector<std::string> arguments{"-v", "error", "-i", wav.string()};
  arguments.insert(arguments.end(), format.encoding.begin(), format.encoding.end());
  arguments.insert(arguments.end(), {"-y", file.string()});
  if (!run("ffmpeg", arguments)) return std::nullopt;
  return file;
}

struct Import {
  double seconds = 0;
  double decode_seconds = 0;  // from the start until the last sample is in the spool
  double processor = 0;
  double detector_processor = 0;  // the speech detection alone, heard again on the decoded audio
  double decoded_seconds = 0;
  std::vector<audio::SpeechRange> segments;
  std::string error;
};

// The detection's model calls and the rows in them, over every worker's model.
struct ModelCalls {
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> rows{0};
};

// A worker's model that counts its calls and their rows.
class CountedModel final : public audio::BatchSpeechModel {
 public:
  CountedModel(std::unique_ptr<audio::BatchSpeechModel> model, ModelCalls& counts)
      : model_(std::move(model)), counts_(counts) {}
  std::size_t streams() const override { return model_->streams(); }
  std::span<float> frames() override { return model_->frames(); }
  std::expected<std::span<const float>, std::string> run_rows(std::size_t rows) override {
    counts_.calls.fetch_add(1, std::memory_order_relaxed);
    counts_.rows.fetch_add(rows, std::memory_order_relaxed);
    return model_->run_rows(rows);
  }
  void reset_stream(std::size_t row) override { model_->reset_stream(row); }
  void move_stream(std::size_t from, std::size_t to) override { model_->move_stream(from, to); }
  std::size_t encoding_length() const override { return model_->encoding_length(); }
  void give_encoding(std::size_t row, const float* encoding) override { model_->give_encoding(row, encoding); }
  std::span<const float> encoding(std::size_t row) const override { return model_->encoding(row); }
  bool takes_gains() const override { return model_->takes_gains(); }
  void give_gain(std::size_t row, float gain) override { model_->give_gain(row, gain); }

 private:
  std::unique_ptr<audio::BatchSpeechModel> model_;
  ModelCalls& counts_;
};

// How the detection runs: with `workers` (0: one per processor), its model calls counted.
audio::FileVadReporting counted_detection(std::size_t workers, ModelCalls& counts) {
  audio::FileVadReporting reporting;
  reporting.workers = workers;
  reporting.batch_model = [&counts](std::size_t streams) -> std::expected<std::unique_ptr<audio::BatchSpeechModel>, std::string> {
    auto model = audio::create_vad_batch_model(streams);
    if (!model) return std::unexpected(model.error());
    return std::make_unique<CountedModel>(std::move(*model), counts);
  };
  return reporting;
}

// The segments one per line: first and last sample, times and confidence, exactly.
std::string segments_text(const std::vector<audio::SpeechRange>& segments) {
  std::string text;
  for (const auto& s : segments) text += fmt::format("{} {} {} {} {}\n", s.first, s.last, s.start_ms, s.end_ms, s.confidence);
  return text;
}

// The machine's load averages over 1, 5 and 15 minutes.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  return fmt::format("{:.1f} {:.1f} {:.1f} on {} processors", one, five, fifteen, ::sysconf(_SC_NPROCESSORS_ONLN));
}

// The import's own steps without transcription: the decode into a spool in `folder` with the
// detection hearing it as the import runs them (DecodedSpeech), both with `workers` (0: one per
// processor). `importing` and `alone` count the detection's model calls in the import and heard
// again alone.
Import import_file(const fs::path& file, const fs::path& folder, std::size_t workers, ModelCalls& importing,
                   ModelCalls& alone) {
  Import outcome;
  const double processor_before = processor_seconds(RUSAGE_SELF);
  auto start = std::chrono::steady_clock::now();
  auto heard = audio_import::DecodedSpeech::start(folder, [workers, &importing](const audio::SampleSource& audio,
                                                                                audio::FileVadControl control) {
    audio::FileVadReporting reporting = counted_detection(workers, importing);
    reporting.reports_allowed = control.reports_allowed;
    reporting.abort = control.abort;
    return audio::detect_speech_ranges(audio, 2000, reporting);
  });
  if (!heard) {
    outcome.error = heard.error();
    return outcome;
  }
  auto decoded = audio::decode_audio_into(file, (*heard)->audio(), {}, {.workers = workers});
  if (!decoded) {
    outcome.error = decoded.error();
    return outcome;
  }
  outcome.decode_seconds = seconds_since(start);
  auto speech = (*heard)->speech();
  outcome.seconds = seconds_since(start);
  outcome.processor = processor_seconds(RUSAGE_SELF) - processor_before;
  if (!speech) {
    outcome.error = speech.error();
    return outcome;
  }
  outcome.decoded_seconds = decoded->duration_seconds;
  outcome.segments = std::move(*speech);
  // The detection's own cost: all its listeners over the complete decoded audio, once more.
  const double detection_before = processor_seconds(RUSAGE_SELF);
  auto again = audio::detect_speech_ranges((*heard)->audio(), 2000, counted_detection(workers, alone));
  outcome.detector_processor = processor_seconds(RUSAGE_SELF) - detection_before;
  if (!again || segments_text(*again) != segments_text(outcome.segments))
    outcome.error = "the detection heard again found other segments";
  return outcome;
}

// The file's length in seconds as FFmpeg's prober reads it.
std::optional<double> length_of(const fs::path& file) {
  auto found = platform::find_program_on_path("ffprobe");
  if (!found) return std::nullopt;
  auto result = platform::run_process(
      {*found, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()}});
  if (!result || !result->status.success()) return std::nullopt;
  const double seconds = std::atof(result->out.c_str());
  return seconds > 0 ? std::optional(seconds) : std::nullopt;
}

// FFmpeg's decoding and resampling of the same file, to nowhere: alone, or with `pieces` above one
// as that many processes at once, each on its own piece of the file's `seconds` (the last reads to
// the end). The wall time and the processor time of all of them.
std::optional<std::pair<double, double>> ffmpeg_on(const fs::path& file, std::size_t pieces, double seconds) {
  std::string command;
  if (pieces < 2) {
    command = fmt::format("ffmpeg -v error -i '{}' -ar 16000 -ac 1 -f f32le - > /dev/null", file.string());
  } else {
    const double piece = seconds / static_cast<double>(pieces);
    for (std::size_t i = 0; i < pieces; ++i)
      command += fmt::format("ffmpeg -v error -ss {:.3f} {} -i '{}' -ar 16000 -ac 1 -f f32le - > /dev/null & ",
                             piece * static_cast<double>(i), i + 1 < pieces ? fmt::format("-t {:.3f}", piece) : "",
                             file.string());
    command += "wait";
  }
  const double processor_before = processor_seconds(RUSAGE_CHILDREN);
  auto start = std::chrono::steady_clock::now();
  if (!run("sh", {"-c", command})) return std::nullopt;
  return std::make_pair(seconds_since(start), processor_seconds(RUSAGE_CHILDREN) - processor_before);
}

double peak_resident_mb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  return 0;
}

int judge_memory(const fs::path& folder, double hours) {
  const fs::path file = folder / fmt::format("silence-{}h.mp3", hours);
  if (!fs::exists(file) &&
      !run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t",
                      fmt::format("{}", hours * 3600), "-c:a", "libmp3lame", "-b:a", "8k", "-y", file.string()}))
    return 1;
  const double before = peak_resident_mb();
  ModelCalls importing, alone;
  auto imported = import_file(file, folder, 0, importing, alone);
  if (!imported.error.empty()) {
    std::fprintf(stderr, "import: %s\n", imported.error.c_str());
    return 1;
  }
  bench::Goals goals;
  goals.show("file", fmt::format("{} ({:.1f} MB), {:.0f} s decoded", file.filename().string(),
                                 static_cast<double>(fs::file_size(file)) / 1e6, imported.decoded_seconds));
  goals.show("decode and speech detection", fmt::format("{:.1f} s ({:.1f} s of processor time), {} segments",
                                                        imported.seconds, imported.processor, imported.segments.size()));
  const double peak = peak_resident_mb();
  goals.judge(fmt::format("peak resident memory, {:.0f} hours of audio", hours).c_str(),
              fmt::format("{:.0f} MB (before the import {:.0f} MB)", peak, before), "< 400 MB", peak < 400);
  return goals.exit_status();
}
}  // namespace

int main(int argc, char** argv) {
  auto runtime = initialize_onnx_runtime(ONNX_RUNTIME_LIBRARY);
  if (!runtime) {
    std::fprintf(stderr, "ONNX Runtime: %s\n", runtime.error().c_str());
    return 1;
  }
  const char* kept = std::getenv("IMPORT_BENCH_AUDIO");
  const fs::path folder = kept && *kept ? fs::path(kept) : fs::temp_directory_path() / fmt::format("import-bench-{}", ::getpid());
  fs::create_directories(folder);
  auto clean_up = [&] {
    if (!(kept && *kept)) fs::remove_all(folder);
  };

  if (argc > 1 && std::string_view(argv[1]) == "memory") {
    const int status = judge_memory(folder, argc > 2 ? std::atof(argv[2]) : 10.0);
    clean_up();
    return status;
  }

  const char* recorded = std::getenv("IMPORT_BENCH_SEGMENTS");
  if (recorded && *recorded) fs::create_directories(recorded);
  const double length = argc > 1 ? std::atof(argv[1]) : 3600.0;
  const std::string wanted = argc > 2 ? argv[2] : "mp3,aac,flac,opus,wav";
  const char* pairs_asked = std::getenv("IMPORT_BENCH_PAIRS");
  const int pairs = pairs_asked && *pairs_asked ? std::max(1, std::atoi(pairs_asked)) : 5;
  const char* workers_asked = std::getenv("IMPORT_BENCH_WORKERS");
  const std::size_t workers =
      workers_asked && *workers_asked ? static_cast<std::size_t>(std::max(1, std::atoi(workers_asked))) : 0;
  // FFmpeg gets as many pieces as the import has workers.
  const std::size_t pieces = workers ? workers : audio::available_processor_threads().value_or(1);
  bench::Goals goals;
  goals.show("rounds a format, each side first in turn", fmt::format("{}", pairs));
  goals.show("workers of the decode and the detection",
             workers ? fmt::format("{}", workers) : fmt::format("one per processor ({})", pieces));
  for (const auto& format : formats()) {
    if (("," + wanted + ",").find("," + std::string(format.name) + ",") == std::string::npos) continue;
    const std::string name(format.name);
    auto file = audio_of(folder, format, length);
    if (!file) {
      clean_up();
      return 1;
    }
    // The file read once before the pairs, so the page cache is warm for the first side too.
    {
      std::ifstream in(*file, std::ios::binary);
      std::vector<char> block(1 << 20);
      while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    const auto seconds = length_of(*file);
    if (!seconds) {
      std::fprintf(stderr, "%s: ffprobe cannot tell the length of %s\n", name.c_str(), file->string().c_str());
      clean_up();
      return 1;
    }
    goals.show(fmt::format("{}: load before", name).c_str(), load_average());
    std::vector<double> ffmpeg_wall, ffmpeg_processor, pieces_wall, pieces_processor, our_wall, our_processor, detector,
        our_decode;
    std::string failure, first_segments;
    bool alike = true;
    double decoded_seconds = 0;
    std::size_t segment_count = 0;
    ModelCalls importing, alone;
    // Side 0 is the import, 1 FFmpeg alone, 2 FFmpeg on the pieces; each round starts with the next.
    auto side = [&](int which) {
      if (which > 0) {
        auto baseline = ffmpeg_on(*file, which == 1 ? 1 : pieces, *seconds);
        if (!baseline) failure = "ffmpeg failed";
        else {
          (which == 1 ? ffmpeg_wall : pieces_wall).push_back(baseline->first);
          (which == 1 ? ffmpeg_processor : pieces_processor).push_back(baseline->second);
        }
        return baseline.has_value();
      }
      auto run = import_file(*file, folder, workers, importing, alone);
      if (!run.error.empty()) {
        failure = run.error;
        return false;
      }
      our_wall.push_back(run.seconds);
      our_processor.push_back(run.processor);
      our_decode.push_back(run.decode_seconds);
      detector.push_back(run.detector_processor);
      decoded_seconds = run.decoded_seconds;
      segment_count = run.segments.size();
      const std::string found = segments_text(run.segments);
      if (first_segments.empty()) first_segments = found;
      alike = alike && found == first_segments;
      return true;
    };
    for (int round = 0; round < pairs && failure.empty(); ++round)
      for (int k = 0; k < 3 && failure.empty(); ++k) side((round + k) % 3);
    if (!failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), failure.c_str());
      clean_up();
      return 1;
    }
    const double hours = decoded_seconds / 3600.0;
    auto range = [](const std::vector<double>& values) {
      return fmt::format("{:.2f}-{:.2f}", *std::min_element(values.begin(), values.end()),
                         *std::max_element(values.begin(), values.end()));
    };
    goals.show(fmt::format("{}: ffmpeg decode + resample", name).c_str(),
               fmt::format("median {:.2f} s ({}; {:.1f} s of processor time)", bench::median(ffmpeg_wall),
                           range(ffmpeg_wall), bench::median(ffmpeg_processor)));
    goals.show(fmt::format("{}: the same, {} pieces at once", name, pieces).c_str(),
               fmt::format("median {:.2f} s ({}; {:.1f} s of processor time)", bench::median(pieces_wall),
                           range(pieces_wall), bench::median(pieces_processor)));
    goals.show(fmt::format("{}: decode + speech detection", name).c_str(),
               fmt::format("median {:.2f} s ({}; {:.1f} s of processor time), {} segments in {:.0f} s",
                           bench::median(our_wall), range(our_wall), bench::median(our_processor), segment_count,
                           decoded_seconds));
    // Where the import's time goes: the decode, then what the detection takes after its end.
    std::vector<double> after_decode;
    for (std::size_t i = 0; i < our_wall.size(); ++i) after_decode.push_back(our_wall[i] - our_decode[i]);
    goals.show(fmt::format("{}: of which the decode", name).c_str(),
               fmt::format("median {:.2f} s ({}); the detection after it median {:.2f} s ({})", bench::median(our_decode),
                           range(our_decode), bench::median(after_decode), range(after_decode)));
    auto per_call = [&](const ModelCalls& counts) {
      const auto calls = counts.calls.load(), rows = counts.rows.load();
      return fmt::format("{} calls of {:.1f} rows", calls / static_cast<std::size_t>(pairs),
                         calls ? static_cast<double>(rows) / static_cast<double>(calls) : 0.0);
    };
    goals.show(fmt::format("{}: detection's model calls a run", name).c_str(),
               fmt::format("import {}; heard alone {}", per_call(importing), per_call(alone)));
    goals.show(fmt::format("{}: load after", name).c_str(), load_average());
    if (recorded && *recorded) {
      const fs::path record = fs::path(recorded) / fmt::format("{}.segments", name);
      if (fs::exists(record)) {
        std::ifstream in(record);
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool same = alike && before == first_segments;
        goals.judge(fmt::format("{}: segments", name).c_str(),
                    !alike ? "not the same in every run"
                           : before == first_segments ? "the same as recorded, every run" : "not the same as recorded",
                    ("as in " + record.string()).c_str(), same);
      } else {
        std::ofstream(record) << first_segments;
        goals.show(fmt::format("{}: segments", name).c_str(), "recorded in " + record.string());
      }
    }
    if (!(recorded && *recorded))
      goals.judge(fmt::format("{}: segments of every run", name).c_str(), alike ? "the same" : "not the same",
                  "the same", alike);
    const auto wall_ratios = bench::pair_ratios(our_wall, ffmpeg_wall);
    const double ratio = bench::median(wall_ratios);
    goals.judge(fmt::format("{}: import without transcription", name).c_str(),
                fmt::format("{:.2f}x ffmpeg ({}); {:.1f} s of processor time an hour", ratio,
                            bench::pairs_spread(wall_ratios), bench::median(our_processor) / hours),
                "<= 1.0x ffmpeg, median of rounds", ratio <= 1.0);
    const auto pieces_ratios = bench::pair_ratios(our_wall, pieces_wall);
    const double pieces_ratio = bench::median(pieces_ratios);
    goals.judge(fmt::format("{}: the same vs ffmpeg on {} pieces", name, pieces).c_str(),
                fmt::format("{:.2f}x ({})", pieces_ratio, bench::pairs_spread(pieces_ratios)),
                "<= 1.2x, median of rounds", pieces_ratio <= 1.2);
    // What the detection alone takes of the two goals, spread over as many processors as the
    // pieces: the decode has what is left, and decodes with the same library as FFmpeg.
    const double detection_seconds = bench::median(detector);
    const double detection_wall = detection_seconds / static_cast<double>(pieces) / bench::median(pieces_wall);
    const double detection_processor = detection_seconds / bench::median(ffmpeg_processor);
    goals.show(fmt::format("{}: the detection alone", name).c_str(),
               fmt::format("{:.2f}x ffmpeg on {} pieces, {:.2f}x ffmpeg's processor time alone; what is left of "
                           "1.2x and 2x for the decode: {:.1f} s and {:.1f} s of processor time, ffmpeg's own {:.1f} s",
                           detection_wall, pieces, detection_processor,
                           std::max(0.0, 1.2 - detection_wall) * bench::median(pieces_wall) * static_cast<double>(pieces),
                           std::max(0.0, 2.0 - detection_processor) * bench::median(ffmpeg_processor),
                           bench::median(ffmpeg_processor)));
    const auto processor_ratios = bench::pair_ratios(our_processor, ffmpeg_processor);
    const double processor_ratio = bench::median(processor_ratios);
    goals.judge(fmt::format("{}: import's processor time", name).c_str(),
                fmt::format("{:.2f}x ffmpeg's ({})", processor_ratio, bench::pairs_spread(processor_ratios)),
                "<= 2x ffmpeg's alone, median of rounds", processor_ratio <= 2.0);
    std::vector<double> detector_hourly;
    for (double seconds : detector) detector_hourly.push_back(seconds / hours);
    const double detection = bench::median(detector_hourly);
    std::string runs = "runs";
    for (std::size_t i = 0; i < detector_hourly.size(); ++i)
      runs += fmt::format("{}{:.2f}", i ? " / " : " ", detector_hourly[i]);
    goals.judge(fmt::format("{}: speech detection, all listeners", name).c_str(),
                fmt::format("{:.2f} s of processor time an hour ({})", detection, runs), "<= 4 s an hour, median",
                detection <= 4.0);
  }
  clean_up();
  return goals.exit_status();
}
