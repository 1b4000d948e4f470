/*
 * Runs FFmpeg as a separate process to turn samples, a raw sample file or a two-channel source
 * into an AAC MP4, or to cut a short WAV from a media file. The three MP4 functions only build the
 * arguments that describe their input; `run_encoder` adds the output arguments, feeds the process
 * and moves the result into place. That order matters, as FFmpeg applies options to the next file
 * named. The WAV excerpt runs on its own path and writes straight to its output.
 */
#include "audio/encode.hpp"

#include "audio/ffmpeg.hpp"
#include "core/log.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/text_basics.hpp"
#include "text/messages.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <bit>
#include <vector>

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view encode_log = "app_lib::audio::encode";

static_assert(std::endian::native == std::endian::little, "samples are handed to FFmpeg as they lie in memory");

// Raw samples carry no header, so format, rate and channel count must stand before `-i`. `pipe:0`
// is the process's standard input, which `run_encoder` connects to the bytes or the file.
std::vector<std::string> float_input_arguments(std::uint32_t sample_rate, std::uint16_t channels) {
  return {"-f", "f32le", "-ar", std::to_string(sample_rate), "-ac", std::to_string(channels), "-i", "pipe:0"};
}

// The container is named with `-f mp4` because the file is written under a name ending in
// `.partial`, which tells FFmpeg nothing. `+faststart` puts the index ahead of the sound, so
// playback can begin before the whole file is read.
std::vector<std::string> mp4_output_arguments(std::uint32_t sample_rate, const fs::path& output) {
  return {"-ar",        std::to_string(sample_rate), "-c:a", "aac", "-b:a", "192k", "-profile:a", "aac_low",
          "-movflags", "+faststart",                "-f",   "mp4", ffmpeg_file_argument(output)};
}

// What goes to FFmpeg's standard input: the file when one is set, otherwise the bytes. The bytes
// are only a view, so their owner must keep them until the run ends. Both stay empty when the
// arguments name the source themselves.
struct Input {
  std::string_view bytes;
  std::optional<fs::path> file;
};

// `arguments` must hold the complete input side, up to anything that has to stand before the
// output options. Success means that the file stands under `output`; a failure after FFmpeg has
// started removes the partial file.
std::expected<void, std::string> run_encoder(FfmpegLocation& ffmpeg_at,
                                             std::vector<std::string> arguments, const Input& input,
                                             std::uint32_t sample_rate, const fs::path& output) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(std::string("FFmpeg not found. Please install FFmpeg to save recordings."));
  LOG_DEBUG(encode_log, "Using FFmpeg at: {:?}", ffmpeg->string());
  // FFmpeg writes under a name of its own that no reader takes for audio, renamed once the file
  // is complete: a process killed in the middle of an encode never leaves a broken file under
  // the output's name. Like FFmpeg itself, the encode never replaces an existing output.
  if (std::error_code error; fs::exists(fs::symlink_status(output, error)))
    return std::unexpected(std::string("FFmpeg process failed with status: exit status: 1"));
  // Appended to the whole name, so `a.mp4` becomes `a.mp4.partial` in the same folder, and putting
  // it in place needs no move between file systems.
  auto partial = output;
  partial += ".partial";
  {
    std::error_code ignored;
    // The arguments hold no `-y`, so FFmpeg would not simply write over a leftover file.
    fs::remove(partial, ignored);  // left by an encode that was cut short
  }
  for (auto& argument : mp4_output_arguments(sample_rate, partial)) arguments.push_back(std::move(argument));
  platform::ProcessCommand command{*ffmpeg, std::move(arguments)};
  LOG_DEBUG(encode_log, "FFmpeg command: {:?} {}", ffmpeg->string(), command.arguments);
  platform::RunOptions options;
  if (input.file)
    options.input_file = input.file;
  else
    options.input = input.bytes;
  LOG_DEBUG(encode_log, "FFmpeg process spawned");
  auto result = platform::run_process(command, options);
  if (!result) {
    const auto& error = result.error();
    // Nothing ran in this case, so there is no partial file to remove.
    if (error.kind == platform::RunFailure::spawn)
      return std::unexpected("Failed to spawn FFmpeg process: " + error.message);
    // A write fails when FFmpeg gave up early; what it said is the useful part.
    if (!error.err.empty()) LOG_ERROR(encode_log, "FFmpeg stderr: {}", utf8_lossy(error.err));
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected(error.message);
  }
  LOG_DEBUG(encode_log, "Dropping stdin");
  LOG_DEBUG(encode_log, "Waiting for FFmpeg process to exit");
  LOG_DEBUG(encode_log, "FFmpeg process exited with status: {}", result->status.to_string());
  LOG_DEBUG(encode_log, "FFmpeg stdout: {}", utf8_lossy(result->out));
  LOG_DEBUG(encode_log, "FFmpeg stderr: {}", utf8_lossy(result->err));
  // The run itself worked but FFmpeg reported an error. Whatever it wrote may be incomplete and is
  // deleted, so that only a finished encode reaches the output's name.
  if (!result->status.success()) {
    LOG_ERROR(encode_log, "FFmpeg process failed with status: {}", result->status.to_string());
    LOG_ERROR(encode_log, "FFmpeg stderr: {}", utf8_lossy(result->err));
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected("FFmpeg process failed with status: " + result->status.to_string());
  }
  auto placed = platform::place_written_file(partial, output);
  // `placed` can hold an error although the file already stands under its final name. Only when it
  // does not is the encode a failure; otherwise the error is logged below and the call succeeds.
  if (!platform::stands_in_place(placed)) {
    platform::remove_file_quietly(partial);
    return std::unexpected("Failed to move the encoded file into place: " + placed.error().text);
  }
  if (!placed) LOG_WARN(encode_log, "{}; the encoded file is kept", placed.error().text);
  return {};
}

}  // namespace

std::expected<void, std::string> encode_samples_to_mp4(FfmpegLocation& ffmpeg_at,
                                                       std::span<const float> samples, std::uint32_t sample_rate,
                                                       std::uint16_t channels, const fs::path& output) {
  // A view of the caller's floats, not a copy. One second of 48 kHz stereo is 48,000 x 2 x 4 =
  // 384,000 bytes.
  std::string_view bytes(reinterpret_cast<const char*>(samples.data()), samples.size_bytes());
  LOG_DEBUG(encode_log, "Starting FFmpeg process for {} bytes of audio data", bytes.size());
  if (bytes.empty()) return std::unexpected(std::string("No audio data provided for encoding"));
  return run_encoder(ffmpeg_at, float_input_arguments(sample_rate, channels), {bytes, std::nullopt}, sample_rate, output);
}

std::expected<void, std::string> encode_raw_file_to_mp4(FfmpegLocation& ffmpeg_at,
                                                        const fs::path& raw_samples, std::uint32_t sample_rate,
                                                        std::uint16_t channels, const fs::path& output) {
  std::error_code error;
  auto size = fs::file_size(raw_samples, error);
  LOG_DEBUG(encode_log, "Starting FFmpeg process for {} bytes of audio data", error ? 0 : size);
  // A file whose size cannot be read is answered like an empty one, before any process starts.
  if (error || size == 0) return std::unexpected(std::string("No audio data provided for encoding"));
  return run_encoder(ffmpeg_at, float_input_arguments(sample_rate, channels), {{}, raw_samples}, sample_rate, output);
}

std::expected<void, std::string> encode_sources_mix_to_mp4(FfmpegLocation& ffmpeg_at,
                                                           const SourcesMix& mix, const fs::path& output) {
  std::vector<std::string> arguments;
  // Only the raw form needs its layout spelled out: 16-bit stereo at 16 kHz, 64,000 bytes a
  // second. For other forms FFmpeg reads it from the file.
  if (mix.form == SourcesForm::raw) arguments = {"-f", "s16le", "-ar", "16000", "-ac", "2"};
  // `-ss` stands before `-i` so that it seeks in the input; a start of 1.5 is passed as `1.500000`
  // and a negative one as zero. The `pan` filter adds the two channels without halving them: 0.3
  // and 0.2 give 0.5.
  for (auto argument : {std::string("-ss"), fmt::format("{:.6f}", std::max(0.0, mix.start_seconds)), std::string("-i"),
                        ffmpeg_file_argument(mix.source), std::string("-af"), std::string("pan=mono|c0=c0+c1")})
    arguments.push_back(std::move(argument));
  return run_encoder(ffmpeg_at, std::move(arguments), {}, mix.sample_rate, output);
}

// Writes at most the first 60 s as 16 kHz mono 16-bit WAV, about 1.9 MB. Unlike the MP4 encodes it
// replaces an existing output (`-y`) and uses no partial name, so a failed run can leave a file
// behind.
std::expected<void, std::string> convert_to_wav_excerpt(InterfaceLanguage language, FfmpegLocation& ffmpeg_at,
                                                        const fs::path& input, const fs::path& output,
                                                        std::optional<int> track) {
  auto ffmpeg = ffmpeg_at.path();
  if (!ffmpeg) return std::unexpected(lookup_message(language, "audio.noFfmpeg"));
  platform::ProcessCommand command{*ffmpeg, {"-hide_banner", "-loglevel", "error", "-i", ffmpeg_file_argument(input)}};
  // The track choice goes after the input and before the output, since FFmpeg takes mapping as an
  // option of the output file.
  std::ranges::move(track_map_arguments(track), std::back_inserter(command.arguments));
  for (std::string argument : {"-t", "60", "-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le", "-y"})
    command.arguments.push_back(std::move(argument));
  command.arguments.push_back(ffmpeg_file_argument(output));
  auto result = platform::run_process(command);
  if (!result) return std::unexpected(lookup_message(language, "audio.ffmpegNotRun", {{"error", result.error().message}}));
  std::error_code error;
  // A zero exit status alone is not enough: the output must also exist as a regular file.
  // Otherwise the message is built from FFmpeg's error output, which `-loglevel error` keeps free
  // of banners and progress.
  if (result->status.success() && fs::is_regular_file(output, error)) return {};
  return std::unexpected(lookup_message(language, "audio.convertFailed", {{"error", ffmpeg_error_text(result->err)}}));
}

}  // namespace tovrinax::audio
