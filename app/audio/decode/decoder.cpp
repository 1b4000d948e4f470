#include "audio/decode/decoder.hpp"

#include "audio/audio_processing.hpp"
#include "audio/decode/container.hpp"
#include "audio/decode/ffmpeg_library.hpp"
#include "audio/hardware_detector.hpp"
#include "audio/decode/sample_spool.hpp"
#include "core/log.hpp"
#include "platform/regular_file.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovrinax::audio {
namespace fs = std::filesystem;

namespace decode_detail {
constexpr std::string_view decoder_target = "app_lib::audio::decoder";
constexpr std::uint32_t target_rate = 16000;

// FFmpeg's functions; only called once `open_container` has loaded them.
const FfmpegFunctions& av() { return **ffmpeg_functions(); }

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, text, sizeof text);
  return text;
}

struct CodecFreer {
  void operator()(AVCodecContext* context) const { av().avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av().av_frame_free(&frame); }
};
struct ParametersFreer {
  void operator()(AVCodecParameters* parameters) const { av().avcodec_parameters_free(&parameters); }
};

// Why the file cannot be opened, tried before FFmpeg opens it (its open of a named pipe would wait
// for a writer forever): the whole error text for what is no regular file, else the system's
// reason after `prefix`; none when it opens.
std::optional<std::string> unreadable_reason(InterfaceLanguage language, const fs::path& path, std::string_view prefix) {
  auto file = platform::RegularFile::open(path);
  if (file) return std::nullopt;
  if (file.not_regular()) return lookup_message(language, "file.notAFile", {{"path", utf8_lossy(path.string())}});
  if (file.error() == EIO) return unreadable_file_text(language, path);
  return fmt::format("{}{}", prefix, std::error_code(file.error(), std::generic_category()).message());
}

// Ends FFmpeg's reading once no packet has come for the limit: FFmpeg asks it between its reads,
// so a demuxer that loops over a broken file, or a file that stops giving data, fails instead of
// holding the import for ever.
class StallWatch {
 public:
  explicit StallWatch(std::chrono::milliseconds limit) : limit_(limit) { touch(); }
  void touch() { last_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
  bool stalled() const {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return now - last_.load() > std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit_).count();
  }
  std::chrono::milliseconds limit() const { return limit_; }
  static int interrupt(void* watch) { return static_cast<const StallWatch*>(watch)->stalled() ? 1 : 0; }

 private:
  std::chrono::milliseconds limit_;
  std::atomic<std::chrono::steady_clock::rep> last_{0};
};

std::string stalled_text(InterfaceLanguage language, const StallWatch& watch) {
  return lookup_message(
      language, "audio.decodeStalled",
      {{"seconds", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(watch.limit()).count())}});
}

namespace {

enum class Mp4Index { not_mp4, missing, present };

// Whether the file is an MP4-family file (M4A, MP4, MOV, 3GP: it begins with a box of type
// "ftyp") and holds its index, the box of type "moov" at the top level. The boxes are followed up
// to the file's end or to one that runs past it (the sound of a recording cut short).
Mp4Index mp4_index(const fs::path& path) {
  auto file = platform::RegularFile::open(path);
  if (!file) return Mp4Index::not_mp4;
  const std::uint64_t end = file.size();
  auto big_endian = [](const unsigned char* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
  };
  std::uint64_t at = 0;
  bool begins_with_ftyp = false;
  while (at + 8 <= end) {
    std::array<unsigned char, 16> head{};
    const auto got = ::pread(file.fd(), head.data(), std::min<std::uint64_t>(head.size(), end - at), static_cast<off_t>(at));
    if (got < 8) break;
    const std::string_view type(reinterpret_cast<const char*>(head.data()) + 4, 4);
    if (at == 0 && type != "ftyp") return Mp4Index::not_mp4;
    begins_with_ftyp = true;
    if (type == "moov") return Mp4Index::present;
    std::uint64_t size = big_endian(head.data(), 4);
    if (size == 1) size = got >= 16 ? big_endian(head.data() + 8, 8) : 0;  // a 64-bit size follows the type
    if (size == 0) break;                                                  // the box runs to the file's end
    if (size < 8 || size > end - at) break;
    at += size;
  }
  return begins_with_ftyp ? Mp4Index::missing : Mp4Index::not_mp4;
}

// Sound in a coding this FFmpeg cannot decode, as the user reads it.
std::string unreadable_coding_text(InterfaceLanguage language) {
  return failure_text_with(FailureKind::not_audio, lookup_message(language, "audio.unreadableCoding"));
}

}  // namespace

// A file FFmpeg could not open as audio, in the user's words; FFmpeg's own ("Invalid data found
// when processing input", "Invalid argument") goes to the log. Without the FFmpeg libraries the
// failure is theirs, and says so. An MP4-family file that does not open and lacks the index a
// recorder writes as it stops (it was cut off, or copied before it was whole) is sound that cannot
// be found, not a file of another kind, and the user is told where a whole copy is; one that holds
// its index is damaged.
std::string not_audio_text(InterfaceLanguage language, const fs::path& path, const std::string& ffmpeg_text) {
  if (auto loaded = ffmpeg_functions(); !loaded) return ffmpeg_text;
  if (ffmpeg_text == av_error_text(AVERROR(EIO))) return unreadable_file_text(language, path);
  LOG_WARN(decoder_target, "FFmpeg cannot read {} as audio: {}", path.string(), ffmpeg_text);
  switch (mp4_index(path)) {
    case Mp4Index::missing:
      return failure_text_with(FailureKind::file_damaged, lookup_message(language, "audio.mp4IndexMissing"));
    case Mp4Index::present:
      return failure_text(language, FailureKind::file_damaged);
    case Mp4Index::not_mp4:
      break;
  }
  return failure_text(language, FailureKind::not_audio);
}

std::string unreadable_file_text(InterfaceLanguage language, const fs::path& path) {
  LOG_WARN(decoder_target, "{} could not be read: input/output error", path.string());
  return failure_text(language, FailureKind::file_unreadable);
}

std::expected<FormatPtr, std::string> open_container(const fs::path& path, const StallWatch* watch) {
  TRY(ffmpeg_functions());
  AVFormatContext* raw = av().avformat_alloc_context();
  if (!raw) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
  if (watch) raw->interrupt_callback = AVIOInterruptCB{&StallWatch::interrupt, const_cast<StallWatch*>(watch)};
  // A WAV file's packets are 64 KB instead of 4 KB (other containers leave the option unused): an
  // hour of CD-quality sound is 10,000 packets to allocate, hand to a worker and free, not 155,000.
  AVDictionary* options = nullptr;
  av().av_dict_set(&options, "max_size", "65536", 0);
  // On failure FFmpeg frees the context itself.
  const int code = av().avformat_open_input(&raw, path.c_str(), nullptr, &options);
  av().av_dict_free(&options);
  if (code < 0) return std::unexpected(av_error_text(code));
  FormatPtr context(raw);
  // Raw streams (ADTS, MP3 without a header) state their parameters only after a look inside.
  if (int code = av().avformat_find_stream_info(context.get(), nullptr); code < 0)
    return std::unexpected(av_error_text(code));
  return context;
}

// The first audio track this FFmpeg has a decoder for.
AVStream* first_audio_track(AVFormatContext& context) {
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    AVStream* stream = context.streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && stream->codecpar->codec_id != AV_CODEC_ID_NONE &&
        av().avcodec_find_decoder(stream->codecpar->codec_id))
      return stream;
  }
  return nullptr;
}

// A track whose sound FFmpeg cannot decode (a tag it does not know, a codec this build has no
// decoder for) still holds sound: the user is told to convert it, not that there is none.
std::expected<AVStream*, std::string> track_to_decode(InterfaceLanguage language, AVFormatContext& context,
                                                      const fs::path& path) {
  if (AVStream* track = first_audio_track(context)) return track;
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVCodecParameters& track = *context.streams[i]->codecpar;
    if (track.codec_type != AVMEDIA_TYPE_AUDIO) continue;
    std::string tag;
    for (int shift = 0; shift < 32; shift += 8) {
      const auto c = static_cast<char>((track.codec_tag >> shift) & 0xFF);
      tag += c >= 0x20 && c < 0x7F ? c : '.';
    }
    LOG_WARN(decoder_target, "FFmpeg has no decoder for the sound of {}: codec {}, tag {}", path.string(),
             av().avcodec_get_name(track.codec_id), tag);
    return std::unexpected(unreadable_coding_text(language));
  }
  return std::unexpected(lookup_message(language, "audio.noAudioTrack"));
}

// The track's length in frames when the container states one.
std::optional<std::uint64_t> stated_frame_count(const AVFormatContext& context, const AVStream& stream) {
  const int rate = stream.codecpar->sample_rate;
  if (rate <= 0) return std::nullopt;
  // A length guessed from the bit rate (raw AAC or MP3 streams without a header) is no length.
  if (context.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
  if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0)
    return static_cast<std::uint64_t>(
        av().av_rescale_q(stream.duration, stream.time_base, AVRational{1, rate}));
  if (context.duration != AV_NOPTS_VALUE && context.duration > 0)
    return static_cast<std::uint64_t>(av().av_rescale_q(context.duration, AVRational{1, AV_TIME_BASE}, AVRational{1, rate}));
  return std::nullopt;
}

namespace {
// The length a WAV file's "data" chunk states, in seconds at the rate its "fmt " chunk gives. FFmpeg
// takes the bytes the file holds instead when the chunk runs past the end, as in a copy cut short,
// and so states no length then. None for any other file and for a size that states nothing (0 or
// all ones, as a recorder that streamed the file leaves it).
std::optional<double> wav_stated_seconds(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, 12> riff{};
  if (!in.read(riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  auto le32 = [](const char* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[i]);
    return value;
  };
  std::uint32_t bytes_per_second = 0;
  // A file stating more chunks than this before its data is no recording.
  for (int chunk = 0; chunk < 64; ++chunk) {
    std::array<char, 8> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
    const std::uint32_t size = le32(header.data() + 4);
    std::streamoff skip = static_cast<std::streamoff>(size) + (size & 1);
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      std::array<char, 12> format{};
      if (size < format.size() || !in.read(format.data(), format.size())) return std::nullopt;
      bytes_per_second = le32(format.data() + 8);
      skip -= static_cast<std::streamoff>(format.size());
    } else if (std::memcmp(header.data(), "data", 4) == 0) {
      if (bytes_per_second == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      return static_cast<double>(size) / bytes_per_second;
    }
    if (!in.seekg(skip, std::ios::cur)) return std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

bool only_timed_track(const AVFormatContext& context, const AVStream& track) {
  for (unsigned i = 0; i < context.nb_streams; ++i) {
    const AVStream* stream = context.streams[i];
    if (stream == &track || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;
    const auto type = stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) return false;
  }
  return true;
}

// How long after the file's start its audio track begins: the sound of a screen or camera
// recording may start after its picture, and a player plays its first sample that late, as clips
// cut it. Zero when either start is not stated.
double track_lead_seconds(const AVFormatContext& context, const AVStream& stream) {
  if (stream.start_time == AV_NOPTS_VALUE || context.start_time == AV_NOPTS_VALUE) return 0.0;
  const double lead = static_cast<double>(stream.start_time) * av_q2d(stream.time_base) -
                      static_cast<double>(context.start_time) / AV_TIME_BASE;
  // Ten minutes of sound missing from a recording's start is no lead but a damaged time stamp.
  return lead > 0.0 && lead <= 600.0 ? lead : 0.0;
}

// One value of a sample format as a float by the full-scale rule.
template <class T>
float full_scale(T value) {
  if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<float>(value) / 128.0f - 1.0f;
  else if constexpr (std::is_same_v<T, std::int16_t>) return static_cast<float>(value) / 32768.0f;
  else if constexpr (std::is_same_v<T, std::int32_t>) return static_cast<float>(static_cast<double>(value) / 2147483648.0);
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return static_cast<float>(static_cast<double>(value) / 9223372036854775808.0);
  else return static_cast<float>(value);
}

// The speaker of channel `index` of `layout`: by the layout's mask, its own list, or, for a sound
// field (ambisonics), its component (the first, omnidirectional one first) and then the speakers
// of the mask that may follow the field. Unknown where the layout does not name it.
AVChannel speaker_of(const AVChannelLayout& layout, int index) {
  const auto nth_in_mask = [&](int n) {
    for (int bit = 0; bit < 64; ++bit)
      if ((layout.u.mask & (1ULL << bit)) && n-- == 0) return static_cast<AVChannel>(bit);
    return AV_CHAN_UNKNOWN;
  };
  switch (layout.order) {
    case AV_CHANNEL_ORDER_NATIVE: return nth_in_mask(index);
    case AV_CHANNEL_ORDER_CUSTOM: return layout.u.map ? layout.u.map[index].id : AV_CHAN_UNKNOWN;
    case AV_CHANNEL_ORDER_AMBISONIC: {
      const int field = layout.nb_channels - std::popcount(layout.u.mask);
      return index < field ? static_cast<AVChannel>(AV_CHAN_AMBISONIC_BASE + index) : nth_in_mask(index - field);
    }
    default: return AV_CHAN_UNKNOWN;
  }
}

// The share of each channel in the mono value of a frame of more than two channels. Where the
// layout names them: the front pair halved, the centre and every other speaker at -3 dB into a
// side and so half that, the low-frequency effects left out. A film's or a screen recorder's
// surround mix keeps its dialogue in the centre, which the first two channels do not hold. A
// sound field (a 360° camera's ambisonics) is heard by its omnidirectional component alone: its
// other components are signed by direction, and a voice behind the camera cancels in their sum.
// Channels the file does not name (a field recorder's four microphones) count alike. None for two
// channels or fewer.
std::optional<std::array<float, 64>> surround_shares(const AVFrame& frame, int channels) {
  if (channels <= 2 || channels > 64) return std::nullopt;
  const AVChannelLayout& layout = frame.ch_layout;
  std::array<float, 64> shares{};
  const auto alike = [&] {
    std::fill_n(shares.begin(), channels, 1.0f / static_cast<float>(channels));
    return shares;
  };
  if (layout.nb_channels != channels) return alike();
  constexpr float side = 0.70710678f / 2.0f;
  for (int index = 0; index < channels; ++index) {
    const AVChannel speaker = speaker_of(layout, index);
    if (speaker == AV_CHAN_FRONT_LEFT || speaker == AV_CHAN_FRONT_RIGHT) shares[index] = 0.5f;
    else if (speaker == AV_CHAN_FRONT_CENTER) shares[index] = 0.70710678f;
    else if (speaker == AV_CHAN_LOW_FREQUENCY || speaker == AV_CHAN_LOW_FREQUENCY_2) shares[index] = 0.0f;
    else if (speaker == AV_CHAN_AMBISONIC_BASE) shares[index] = 1.0f;
    else if (speaker > AV_CHAN_AMBISONIC_BASE && speaker <= AV_CHAN_AMBISONIC_END) shares[index] = 0.0f;
    else if (speaker < 0 || speaker >= 64) return alike();
    else shares[index] = side;
  }
  return shares;
}

// Each frame of a decoded buffer as one mono value, appended to `out`: the mean of its first two
// channels, or its only one; a frame of more than two channels by their shares.
template <class T>
void mix_frame_as(const AVFrame& frame, int channels, bool planar, std::vector<float>& out) {
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  const std::size_t at = out.size();
  out.resize(at + frames);
  float* mono = out.data() + at;
  if (const auto shares = surround_shares(frame, channels)) {
    const auto count = static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < count; ++c) {
        const T value = planar ? reinterpret_cast<const T*>(frame.extended_data[c])[f]
                               : reinterpret_cast<const T*>(frame.extended_data[0])[f * count + c];
        sum += full_scale(value) * (*shares)[c];
      }
      mono[f] = sum;
    }
    return;
  }
  if (planar) {
    const T* first = reinterpret_cast<const T*>(frame.extended_data[0]);
    if (channels < 2) {
      for (std::size_t f = 0; f < frames; ++f) mono[f] = full_scale(first[f]);
      return;
    }
    const T* second = reinterpret_cast<const T*>(frame.extended_data[1]);
    std::size_t f = 0;
#if defined(__x86_64__)
    // Four at a time, by the same operations (halving is exact either way).
    if constexpr (std::is_same_v<T, float>)
      for (const __m128 half = _mm_set1_ps(0.5f); f + 4 <= frames; f += 4)
        _mm_storeu_ps(mono + f, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(first + f), _mm_loadu_ps(second + f)), half));
#endif
    for (; f < frames; ++f) mono[f] = (full_scale(first[f]) + full_scale(second[f])) / 2.0f;
  } else {
    const T* values = reinterpret_cast<const T*>(frame.extended_data[0]);
    const auto stride = static_cast<std::size_t>(channels);
    if (channels < 2) {
      for (std::size_t f = 0; f < frames; ++f) mono[f] = full_scale(values[f]);
      return;
    }
    std::size_t f = 0;
#if defined(__x86_64__)
    // Four frames of two 16-bit channels at a time, by the same operations (dividing by 32768 and
    // halving are exact either way).
    if constexpr (std::is_same_v<T, std::int16_t>) {
      if (channels == 2) {
        const __m128 scale = _mm_set1_ps(1.0f / 32768.0f), half = _mm_set1_ps(0.5f);
        for (; f + 4 <= frames; f += 4) {
          const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 2 * f));
          const __m128 left = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(pairs, 16), 16)), scale);
          const __m128 right = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16)), scale);
          _mm_storeu_ps(mono + f, _mm_mul_ps(_mm_add_ps(left, right), half));
        }
      }
    }
#endif
    for (; f < frames; ++f)
      mono[f] = (full_scale(values[f * stride]) + full_scale(values[f * stride + 1])) / 2.0f;
  }
}

// A decoded frame as mono samples appended to `out`; false for a sample format without a rule.
bool mix_frame(const AVFrame& frame, int channels, std::vector<float>& out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av().av_sample_fmt_is_planar(format) != 0;
  switch (av().av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: mix_frame_as<std::uint8_t>(frame, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S16: mix_frame_as<std::int16_t>(frame, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S32: mix_frame_as<std::int32_t>(frame, channels, planar, out); return true;
    case AV_SAMPLE_FMT_S64: mix_frame_as<std::int64_t>(frame, channels, planar, out); return true;
    case AV_SAMPLE_FMT_FLT: mix_frame_as<float>(frame, channels, planar, out); return true;
    case AV_SAMPLE_FMT_DBL: mix_frame_as<double>(frame, channels, planar, out); return true;
    default: return false;
  }
}

// Mono samples in, 16 kHz out, as a stream into a spool. At 16 kHz (or a rate that cannot be
// resampled) the samples go straight on. Up to the single-pass limit the samples wait and are
// resampled at once; past it every 60 s chunk (plus 100 ms that overlap the next) is resampled on
// a worker as soon as it is complete, and the chunks are joined in order with a linear cross-fade
// over the overlap as soon as they are done, so little is left to do after the last sample. Only
// the last overlap of the joined output waits for the next chunk's fade; the rest goes to the
// spool, so the output is never held whole. Resampling is linear, so a peak above 1.0 (known only
// at the end) is scaled away as the spool is read.
// A chunk takes the buffer it filled with it (only the overlap is copied into the next), and the
// buffers of resampled chunks are filled again, so an hour of audio reuses a few buffers instead
// of copying every chunk into fresh memory.
// At most three chunks are resampled at once: a chunk of 48 kHz sound holds 11.5 MB, and one
// worker resamples a minute in about 18 ms, while seven decoders give a minute of Opus in about
// 23 ms.
constexpr std::size_t chunks_at_once = 3;
class MonoConverter {
 public:
  // `expected` is the stream's length in samples as far as it is known. A stream stated longer than
  // the single-pass limit goes in chunks from its first sample, so its first minutes never wait
  // whole: the chunks start at the same places as after a switch at the limit, so the samples are
  // the same. Otherwise the samples waiting for the single pass get their room at once (up to the
  // limit) instead of growing by doubling, which for a moment holds the old buffer beside one twice
  // its size.
  MonoConverter(std::uint32_t rate, SampleSpool& spool, std::optional<std::uint64_t> expected = std::nullopt)
      : spool_(spool),
        rate_(rate),
        step_(60 * static_cast<std::size_t>(rate)),
        overlap_in_(rate / 10),
        workers_(std::clamp<std::size_t>(available_processor_threads().value_or(1), 1, chunks_at_once)) {
    resampling_ = rate_ != target_rate && PersistentResampler::create(rate_, target_rate, 1).has_value();
    if (rate_ != target_rate && !resampling_)
      LOG_WARN(decoder_target, "Cannot resample from {}Hz: the audio stays at its own rate", rate_);
    // A second of room past the length or the chunk, as decoded frames overshoot either a little.
    if (resampling_ && expected && *expected > single_pass_resample_limit) {
      start_chunks();
      pending_.reserve(step_ + overlap_in_ + rate_);
    } else if (resampling_ && expected) {
      pending_.reserve(static_cast<std::size_t>(*expected) + rate_);
    }
  }

  void add(std::span<const float> mono) {
    const std::size_t at = pending_.size();
    pending_.insert(pending_.end(), mono.begin(), mono.end());
    const float peak = clean(std::span<float>(pending_).subspan(at));
    receive(mono.size(), peak);
  }

  // Samples already cleaned by `clean`, which found `peak` in them.
  void add_clean(std::span<const float> mono, float peak) {
    pending_.insert(pending_.end(), mono.begin(), mono.end());
    receive(mono.size(), peak);
  }

  // A decoded frame of `channels` mixed to mono and cleaned where it waits for the resampler, as
  // `add_clean` takes it from a run; false for a sample format without a rule (nothing is added).
  bool add_frame(const AVFrame& frame, int channels) {
    const std::size_t at = pending_.size();
    if (!mix_frame(frame, channels, pending_)) return false;
    const float peak = clean(std::span<float>(pending_).subspan(at));
    receive(pending_.size() - at, peak);
    return true;
  }

  // Zeroes values that are not finite; the loudest value left.
  static float clean(std::span<float> values) {
    float peak = 0.0f;
    std::size_t i = 0;
#if defined(__x86_64__)
    // Four at a time: a value whose exponent bits are all set (infinite or not a number) becomes 0,
    // and the loudest of the others is the same whatever order they are compared in.
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peaks = _mm_setzero_ps();
    for (; i + 4 <= values.size(); i += 4) {
      const __m128 value = _mm_loadu_ps(values.data() + i);
      const __m128i not_finite = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(value), exponent), exponent);
      const __m128 kept = _mm_andnot_ps(_mm_castsi128_ps(not_finite), value);
      _mm_storeu_ps(values.data() + i, kept);
      peaks = _mm_max_ps(peaks, _mm_and_ps(kept, magnitude));
    }
    alignas(16) float four[4];
    _mm_store_ps(four, peaks);
    peak = std::max({four[0], four[1], four[2], four[3]});
#endif
    for (; i < values.size(); ++i) {
      float& value = values[i];
      if (!std::isfinite(value)) value = 0.0f;
      peak = std::max(peak, std::fabs(value));
    }
    return peak;
  }

  std::size_t received() const { return received_; }

  // Every sample is in the spool, which is then finished with the peak's scale.
  std::expected<void, std::string> finish(const ProgressCallback& progress) {
    const float scale = peak_ > 1.0f ? 1.0f / peak_ : 1.0f;
    if (!resampling_) {
      pass_on();
    } else if (!chunked_) {
      LOG_INFO(decoder_target, "Resampling {} samples from {}Hz to {}Hz", pending_.size(), rate_, target_rate);
      auto resampled = downsample_anti_aliased(pending_, rate_, target_rate);
      if (!resampled) return std::unexpected(fmt::format("Resampling failed: {}", resampled.error()));
      std::vector<float>().swap(pending_);
      spool_.append(*resampled);
    } else {
      while (pending_.size() > taken_) launch_chunk();
      if (auto joined = join_chunks(progress); !joined) return joined;
    }
    log_normalizing();
    spool_.finish(scale);
    return {};
  }

 private:
  void receive(std::size_t count, float peak) {
    peak_ = std::max(peak_, peak);
    received_ += count;
    if (!resampling_) {
      pass_on();
      return;
    }
    if (!chunked_ && received_ > single_pass_resample_limit) {
      start_chunks();
      launch_backlog();
    }
    if (chunked_) {
      while (pending_.size() - taken_ >= step_ + overlap_in_) launch_chunk();
      if (taken_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
        taken_ = 0;
      }
      join_ready(false);
    }
  }

  void start_chunks() {
    LOG_INFO(decoder_target, "Chunked sinc resampling from {}Hz to {}Hz (large file mode)", rate_, target_rate);
    chunked_ = true;
  }

  // Samples that need no resampling go to the spool as they come.
  void pass_on() {
    spool_.append(pending_);
    pending_.clear();
  }

  void log_normalizing() const {
    if (peak_ > 1.0f)
      LOG_INFO(decoder_target, "Audio samples exceed valid range (max: {:.3f}), normalizing...", peak_);
  }

  // An empty buffer for the next chunk: one a resampled chunk gave back, or a new one.
  std::vector<float> spare_buffer() {
    // A joined chunk's future has been taken; it is done.
    auto done = [&](std::size_t k) {
      return k < joined_ || chunks_[k].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    // Up to four spares serve the flow (one fills while others are resampled): the decoding runs
    // ahead of the workers now and then, and a buffer that went back would be new memory to the
    // next burst (with two, an hour of WAV took fourteen new buffers of 11 MB instead of four);
    // the buffers of a longer burst go back.
    while (reclaimed_ < chunks_.size() && done(reclaimed_)) {
      auto& input = inputs_[reclaimed_];
      if (spares_.size() < 4 && input.capacity() >= step_ + overlap_in_) {
        input.clear();
        spares_.push_back(std::move(input));
      } else {
        std::vector<float>().swap(input);
      }
      ++reclaimed_;
    }
    if (spares_.empty()) {
      std::vector<float> fresh;
      fresh.reserve(step_ + overlap_in_ + 65536);
      return fresh;
    }
    std::vector<float> spare = std::move(spares_.back());
    spares_.pop_back();
    return spare;
  }

  // Hands the chunk at `taken_` to a worker; what the next chunk starts with stays pending.
  void launch_chunk() {
    const std::size_t available = pending_.size() - taken_;
    const std::size_t length = std::min(available, step_ + overlap_in_);
    wait_for_a_worker();
    std::vector<float> input = spare_buffer();
    if (taken_ == 0 && available <= 2 * step_) {
      // The usual case: the chunk leaves in its own buffer and the next starts in a spare one.
      std::swap(input, pending_);
      if (input.size() > step_) pending_.assign(input.begin() + static_cast<std::ptrdiff_t>(step_), input.end());
      input.resize(length);
    } else {
      // Several chunks waiting at once (the switch to chunks): each is copied out of the buffer.
      const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(taken_);
      input.assign(first, first + static_cast<std::ptrdiff_t>(length));
      taken_ = available > step_ ? taken_ + step_ : pending_.size();
    }
    // Deques keep their elements in place as they grow, so the worker reads its samples in place.
    const auto& samples = inputs_.emplace_back(std::move(input));
    resample_on_worker(samples, nullptr);
  }

  // At the switch to chunks the samples that waited for the single pass hold several chunks: each
  // is resampled where it lies, and the buffer goes when the last of them is done; what follows
  // the last whole chunk starts the pending samples again.
  void launch_backlog() {
    auto backlog = std::make_shared<const std::vector<float>>(std::move(pending_));
    std::span<const float> waiting(*backlog);
    std::size_t at = 0;
    for (; waiting.size() - at >= step_ + overlap_in_; at += step_) {
      wait_for_a_worker();
      inputs_.emplace_back();
      resample_on_worker(waiting.subspan(at, step_ + overlap_in_), backlog);
    }
    pending_ = spare_buffer();
    pending_.assign(waiting.begin() + static_cast<std::ptrdiff_t>(at), waiting.end());
  }

  // Never more chunks in flight than workers: the oldest one finishes first.
  void wait_for_a_worker() {
    if (chunks_.size() - settled_ >= workers_) {
      if (settled_ >= joined_) chunks_[settled_].wait();
      ++settled_;
    }
  }

  // `samples` stay where they are until the worker is done; `owner`, when given, is let go then.
  void resample_on_worker(std::span<const float> samples, std::shared_ptr<const std::vector<float>> owner) {
    auto* slot = &results_.emplace_back(std::unexpected(std::string("not resampled")));
    chunks_.push_back(std::async(std::launch::async, [slot, samples, owner = std::move(owner), rate = rate_]() mutable {
      *slot = downsample_anti_aliased(samples, rate, target_rate);
      owner.reset();
    }));
  }

  // Joins the resampled chunks in order onto the output, each as soon as it is done (with `wait`,
  // every chunk launched); a chunk's memory goes back once it is joined. The first failure stops
  // the joining.
  void join_ready(bool wait) {
    while (joined_ < chunks_.size() && !join_failure_) {
      if (!wait && chunks_[joined_].wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      chunks_[joined_].get();
      auto& result = results_[joined_];
      if (!result) {
        join_failure_ =
            fmt::format("Resampling failed on chunk {}/{}: {}", joined_ + 1, chunks_.size(), result.error());
        return;
      }
      const auto& chunk = *result;
      std::size_t blend = 0;
      if (joined_ > 0) {
        // The tail holds the output's last samples, as many as a fade can reach.
        blend = std::min({tail_.size(), chunk.size(), overlap_out()});
        const std::size_t base = tail_.size() - blend;
        for (std::size_t i = 0; i < blend; ++i) {
          float t = static_cast<float>(i) / static_cast<float>(blend);
          tail_[base + i] = chunk[i] * t + tail_[base + i] * (1.0f - t);
        }
      }
      if (chunk.size() > blend)
        tail_.insert(tail_.end(), chunk.begin() + static_cast<std::ptrdiff_t>(blend), chunk.end());
      const std::size_t keep = std::min(tail_.size(), overlap_out());
      spool_.append(std::span<const float>(tail_).first(tail_.size() - keep));
      tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(keep));
      std::vector<float>().swap(result.value());
      ++joined_;
    }
  }

  double ratio() const { return static_cast<double>(target_rate) / static_cast<double>(rate_); }
  std::size_t overlap_out() const { return static_cast<std::size_t>(static_cast<double>(overlap_in_) * ratio()); }

  std::expected<void, std::string> join_chunks(const ProgressCallback& progress) {
    const std::size_t count = chunks_.size();
    LOG_INFO(decoder_target,
             "Parallel chunked sinc resampling: {} chunks of ~60s each with 100ms cross-fade ({} total samples)", count,
             received_);
    // Most chunks were joined while the file was still decoding; each is reported in turn here.
    for (std::size_t k = 0; k < count; ++k) {
      if (joined_ <= k) {
        chunks_[k].wait();
        join_ready(false);
      }
      if (join_failure_) return std::unexpected(*join_failure_);
      const double percent = static_cast<double>(k + 1) / static_cast<double>(count) * 100.0;
      if ((k + 1) % 10 == 0 || k + 1 == count)
        LOG_INFO(decoder_target, "Resampling progress: {}/{} chunks ({:.0f}%)", k + 1, count, percent);
      if (progress)
        progress(static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0)),
                 fmt::format("Resampling audio: {:.0f}%", percent));
    }
    spool_.append(tail_);
    tail_.clear();
    LOG_INFO(decoder_target, "Parallel chunked sinc resampling complete: {} -> {} samples", received_, spool_.size());
    return {};
  }

  SampleSpool& spool_;
  std::uint32_t rate_;
  std::size_t step_;
  std::size_t overlap_in_;
  std::size_t workers_;
  bool resampling_ = false;
  bool chunked_ = false;
  float peak_ = 0.0f;
  std::size_t received_ = 0;
  std::vector<float> pending_;  // mono samples not yet handed to the resampler, from `taken_` on
  std::size_t taken_ = 0;
  std::deque<std::vector<float>> inputs_;  // each chunk's samples, read by its worker
  std::deque<std::expected<std::vector<float>, std::string>> results_;
  std::vector<std::vector<float>> spares_;  // buffers of resampled chunks, to be filled again
  std::vector<std::future<void>> chunks_;  // after the inputs and results: waited for before those go
  std::size_t settled_ = 0;    // chunks waited for while launching
  std::size_t reclaimed_ = 0;  // chunks whose buffer has been taken back
  std::size_t joined_ = 0;     // chunks joined onto the output
  std::vector<float> tail_;    // the joined output's end, which the next chunk's fade may still change
  std::optional<std::string> join_failure_;
};

// Decoded frames as mono, in order, with what each said of itself.
struct MonoRun {
  struct Frame {
    int channels;        // the frame's own
    int rate;            // the frame's own, 0 when it states none
    int format;          // its sample format
    bool mixed;          // false: a sample format without a rule
    std::size_t count;   // its mono samples, in order in `samples`
    float peak;          // the loudest of them, after values that are not finite became 0
  };
  std::vector<Frame> frames;
  std::vector<float> samples;
  std::optional<std::string> error;  // the decoder could not be set up
};

// Turns packets into mono frames with one decoder.
class FrameDecoder {
 public:
  explicit FrameDecoder(AVCodecContext& codec) : codec_(codec), frame_(av().av_frame_alloc()) {}

  // Sends one packet (none: drain) and appends every frame it yields to `run`; decoding errors are
  // skipped with a warning. Without a run the frames only bring the decoder's state up to date:
  // they are dropped, and so are its complaints.
  void feed(const AVPacket* packet, MonoRun* run) {
    feed_frames(packet, run != nullptr, [&](const AVFrame& frame) {
      if (run) take(frame, *run);
    });
  }

  // Sends one packet (none: drain) and hands every frame it yields to `sink`; decoding errors are
  // skipped, with a warning when `complain`.
  template <class Sink>
  void feed_frames(const AVPacket* packet, bool complain, Sink&& sink) {
    if (int code = av().avcodec_send_packet(&codec_, packet); code < 0 && code != AVERROR_EOF) {
      if (complain) LOG_WARN(decoder_target, "Error decoding packet: {}", av_error_text(code));
      if (code != AVERROR(EAGAIN)) return;
    }
    while (true) {
      int code = av().avcodec_receive_frame(&codec_, frame_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (code < 0) {
        if (complain) LOG_WARN(decoder_target, "Error decoding packet: {}", av_error_text(code));
        return;
      }
      sink(std::as_const(*frame_));
      av().av_frame_unref(frame_.get());
    }
  }

 private:
  static void take(const AVFrame& frame, MonoRun& run) {
    const int channels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1;
    const std::size_t before = run.samples.size();
    const bool mixed = mix_frame(frame, channels, run.samples);
    const float peak = MonoConverter::clean(std::span<float>(run.samples).subspan(before));
    run.frames.push_back({channels, frame.sample_rate, frame.format, mixed, run.samples.size() - before, peak});
  }

  AVCodecContext& codec_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
};

// Hands decoded frames in the file's order to the conversion; the first frame's channel count and
// rate are the stream's. Frames at another rate (recordings of two rates joined byte after byte)
// are brought to the stream's rate first, so each part keeps its length.
class MonoCollector {
 public:
  // `stated`: the container's length in frames at `rate`, when it states one.
  MonoCollector(std::uint32_t rate, std::uint16_t channels, SampleSpool& spool, std::optional<std::uint64_t> stated)
      : rate_(rate), stated_rate_(rate), channels_(channels), spool_(spool), stated_(stated) {}

  void take(const MonoRun& run) {
    std::size_t at = 0;
    for (const auto& frame : run.frames) {
      note(frame.channels, frame.rate);
      const auto mono = std::span<const float>(run.samples).subspan(at, frame.count);
      if (!frame.mixed) unsupported(frame.format);
      else if (foreign(frame.rate)) hold(mono, frame.rate);
      else converter_->add_clean(mono, frame.peak);
      at += frame.count;
    }
  }

  // A frame of the file's one stream, mixed straight into the conversion.
  void take(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels > 0 ? frame.ch_layout.nb_channels : 1;
    note(channels, frame.sample_rate);
    if (foreign(frame.sample_rate)) {
      std::vector<float> mono;
      if (mix_frame(frame, channels, mono)) hold(mono, frame.sample_rate);
      else unsupported(frame.format);
    } else if (!converter_->add_frame(frame, channels)) {
      unsupported(frame.format);
    }
  }

  // The samples of frames at another rate still waiting, into the conversion; called once the last
  // frame is taken.
  void release() {
    if (held_.empty()) return;
    LOG_INFO(decoder_target, "Resampling {} samples of a part at {}Hz to the stream's {}Hz", held_.size(), held_rate_,
             rate_);
    converter_->add(resample_audio(held_, static_cast<std::uint32_t>(held_rate_), rate_));
    held_.clear();
  }

  // Silence of `seconds` before the first frame, so that each sample keeps its place on the file's
  // timeline.
  void lead_in(double seconds) { lead_seconds_ = seconds; }

  std::uint32_t rate() const { return rate_; }
  std::uint16_t channels() const { return channels_; }
  std::uint64_t frames() const { return converter_ ? converter_->received() : 0; }

  // The converter starts with the first frame, whose rate may correct the container's.
  std::optional<MonoConverter>& converter() { return converter_; }

 private:
  // A frame of `channels` (at `rate`, 0 when it states none) on its way to the conversion, which
  // the first frame starts.
  void note(int channels, int rate) {
    if (!converter_) {
      if (channels != channels_) {
        LOG_INFO(decoder_target, "Channel count corrected: metadata={} actual={} (using actual)", channels_, channels);
        channels_ = static_cast<std::uint16_t>(channels);
      }
      if (rate > 0 && static_cast<std::uint32_t>(rate) != rate_) {
        LOG_INFO(decoder_target, "Sample rate corrected: metadata={} actual={} (using actual)", rate_, rate);
        rate_ = static_cast<std::uint32_t>(rate);
      }
      std::optional<std::uint64_t> expected;
      // Clamped before it becomes an integer; past the limit only "more than the limit" matters.
      if (stated_)
        expected = static_cast<std::uint64_t>(std::min(static_cast<double>(*stated_) * rate_ / stated_rate_,
                                                       static_cast<double>(single_pass_resample_limit) + 1.0));
      converter_.emplace(rate_, spool_, expected);
      if (lead_seconds_ > 0.0 && rate_ > 0) {
        const auto silent = static_cast<std::size_t>(std::llround(lead_seconds_ * rate_));
        LOG_INFO(decoder_target, "The audio starts {:.3f}s into the file: {} frames of silence go first", lead_seconds_, silent);
        // A second at a time, so the silence is never held whole beside the resampler's copy.
        const std::vector<float> second(rate_, 0.0f);
        for (std::size_t done = 0; done < silent; done += second.size())
          converter_->add(std::span(second).first(std::min(second.size(), silent - done)));
      }
    }
    // Each frame is mixed by its own channels, so a file whose channels change midway (recordings
    // joined byte after byte, a TV recording's 5.1 advertisements) keeps what follows the change.
    if (channels != last_channels_) {
      if (last_channels_ != 0)
        LOG_INFO(decoder_target, "Channel count changed: {} -> {} in a {}-channel stream", last_channels_, channels,
                 channels_);
      last_channels_ = channels;
    }
  }

  // Whether a frame at `rate` (0 when it states none) is at another rate than the stream's; a frame
  // at the stream's rate first lets the samples of another go on.
  bool foreign(int rate) {
    const bool other = rate > 0 && static_cast<std::uint32_t>(rate) != rate_;
    if (!other) release();
    return other;
  }

  // Samples at another rate wait for the part to end, a minute at most, and are then resampled at once.
  void hold(std::span<const float> mono, int rate) {
    if (rate != held_rate_) {
      release();
      LOG_INFO(decoder_target, "Sample rate changed: {}Hz in a {}Hz stream", rate, rate_);
      held_rate_ = rate;
    }
    held_.insert(held_.end(), mono.begin(), mono.end());
    if (held_.size() >= 60 * static_cast<std::size_t>(rate)) release();
  }

  static void unsupported(int format) {
    LOG_WARN(decoder_target, "Error decoding packet: unsupported sample format {}", format);
  }

  std::uint32_t rate_;
  std::uint32_t stated_rate_;
  std::uint16_t channels_;
  int last_channels_ = 0;  // of the frame before, to log a change once
  SampleSpool& spool_;
  std::optional<std::uint64_t> stated_;
  double lead_seconds_ = 0.0;
  std::optional<MonoConverter> converter_;
  std::vector<float> held_;  // mono samples at `held_rate_`, not yet resampled to the stream's
  int held_rate_ = 0;
};

using PacketRun = std::vector<PacketPtr>;

// A decoder of its own for one stretch of the file. One that will not open is sound this FFmpeg
// cannot decode, and the user is told to convert it; FFmpeg's own words go to the log.
std::expected<std::unique_ptr<AVCodecContext, CodecFreer>, std::string> open_decoder(InterfaceLanguage language,
                                                                                     const AVCodec& codec,
                                                                                     const AVCodecParameters& stream) {
  std::unique_ptr<AVCodecContext, CodecFreer> context(av().avcodec_alloc_context3(&codec));
  if (!context) {
    LOG_ERROR(decoder_target, "Failed to create the {} decoder: out of memory", codec.name);
    return std::unexpected(failure_text(language, FailureKind::unexpected));
  }
  int code = av().avcodec_parameters_to_context(context.get(), &stream);
  if (code >= 0) code = av().avcodec_open2(context.get(), &codec, nullptr);
  if (code < 0) {
    LOG_WARN(decoder_target, "The {} decoder does not open: {}", codec.name, av_error_text(code));
    return std::unexpected(unreadable_coding_text(language));
  }
  return context;
}

// Stretches of a file decode side by side, each with a decoder of its own that first hears the
// last packets before its stretch and drops what they give: as many as the codec's memory of
// earlier packets reaches, so that after the warm-up the decoder gives the very output it would
// give after the whole file before it.
// - MP3: a frame depends only on the few frames before it (the bit reservoir reaches back at most
//   511 bytes, the filter banks' memory at most one frame).
// - AAC (the low-complexity profile): a frame overlaps the one before it and nothing earlier. Its
//   bands of substituted noise, though, draw from a generator that runs from the file's start, so
//   a stretch fills them with other noise of the same energy: those bands alone differ from one
//   stream (in speech over room noise at 96 kbit/s, each 10 ms within about 1.3 dB of its
//   loudness; a file without them is the same to the bit). The other profiles (prediction,
//   spectral band replication) carry longer state and decode in one stream.
// - Opus: the predictors, the energies and the post-filter of its layers carry a fading memory;
//   after 80 ms a decoder is close, and its output becomes the same to the bit after half a second
//   to a second (in files of 12 to 128 kbit/s, speech and voice modes, frames of 20 and 60 ms, with
//   stretches cut at every packet count tried, 32 packets of 20 ms were sometimes short, 50 never),
//   so a stretch starts at least 50 packets and a second early. The warm-up also takes the
//   pre-skip that every new Opus decoder drops from its first samples.
// - Vorbis: a packet overlaps the one before it.
// - FLAC and the block-wise ADPCM of WAV files: a packet carries no state at all, and so needs no
//   warm-up.
// PCM packets carry none either, but decoding them is a copy, and in one stream each frame is
// mixed where it waits for the conversion: in stretches every sample is copied once more on the
// reading thread, which is what an hour of WAV waits for (0.63-0.70 s instead of 0.55-0.65 s on
// seven processors, 2.0 s of processor time instead of 1.7 s).
// A stretch is at most 12 s, or 1024 packets, and at most eight are decoded at once: each holds its
// samples until they are taken in order (2.3 MB at 48 kHz), so longer stretches or more of them
// cost memory, while shorter ones cost warm-ups (an Opus stretch decodes a second more).
constexpr std::size_t stretch_packets = 1024;
constexpr double stretch_seconds = 12.0;  // at most, where packets state their length
constexpr std::size_t stretches_at_once = 8;
struct WarmUp {
  std::size_t packets = 0;  // at least this many packets before the stretch
  double seconds = 0;       // and at least this much of their length, while packets state it
};
std::optional<WarmUp> stretch_warm_up(const AVCodecParameters& stream) {
  switch (stream.codec_id) {
    case AV_CODEC_ID_FLAC: case AV_CODEC_ID_ADPCM_MS: case AV_CODEC_ID_ADPCM_IMA_WAV: return WarmUp{};
    case AV_CODEC_ID_MP3: return WarmUp{.packets = 16};
    case AV_CODEC_ID_AAC:
      if (stream.profile != FF_PROFILE_AAC_LOW) return std::nullopt;
      return WarmUp{.packets = 2};
    case AV_CODEC_ID_OPUS: return WarmUp{.packets = 50, .seconds = 1.0};
    case AV_CODEC_ID_VORBIS: return WarmUp{.packets = 2};
    default: return std::nullopt;
  }
}

// Where the warm-up of the stretch after `before` starts in it: counted back from its end until
// the warm-up has its packets and its length (in units of `unit` seconds).
std::size_t warm_up_start(const PacketRun& before, const WarmUp& warm_up, double unit) {
  std::size_t from = before.size();
  double length = 0;
  bool lengths_stated = true;
  while (from > 0 && (before.size() - from < warm_up.packets || (lengths_stated && length < warm_up.seconds))) {
    --from;
    const std::int64_t duration = before[from]->duration;
    lengths_stated = lengths_stated && duration > 0;
    length += static_cast<double>(std::max<std::int64_t>(duration, 0)) * unit;
  }
  return from;
}

// One stretch decoded after the warm-up from packet `from` of `before` on; the file's last one
// drains the decoder.
// `buffer`, emptied, holds its samples: a buffer of an earlier stretch filled again, rather than
// fresh memory for every stretch.
MonoRun decode_stretch(InterfaceLanguage language, const AVCodec& codec, const AVCodecParameters& stream,
                       std::shared_ptr<const PacketRun> before,
                       std::size_t from, std::shared_ptr<const PacketRun> packets, bool last,
                       std::vector<float> buffer) {
  MonoRun run;
  run.samples = std::move(buffer);
  run.samples.clear();
  auto context = open_decoder(language, codec, stream);
  if (!context) {
    run.error = context.error();
    return run;
  }
  FrameDecoder decoder(**context);
  if (before) {
    // FFmpeg's own complaints about the first frames, whose reservoir lies before the warm-up.
    (*context)->log_level_offset = AV_LOG_DEBUG;
    for (std::size_t i = from; i < before->size(); ++i) decoder.feed((*before)[i].get(), nullptr);
    (*context)->log_level_offset = 0;
  }
  for (const auto& packet : *packets) decoder.feed(packet.get(), &run);
  if (last) decoder.feed(nullptr, &run);
  return run;
}

}  // namespace decode_detail

std::expected<DecodedStream, std::string> decode_audio_into(const fs::path& path, SampleSpool& spool,
                                                           const DecodeProgress& progress,
                                                           const DecodeOptions& options) {
  using namespace decode_detail;
  const auto& [decoding, converting] = progress;
  // Whatever ends the decode, a reader waiting on the spool is let go.
  struct EndSpool {
    SampleSpool& spool;
    ~EndSpool() { spool.abandon(); }
  } end_spool{spool};
  LOG_INFO(decoder_target, "Decoding audio file: {}", path.string());
  if (auto reason = unreadable_reason(options.language, path, fmt::format("Failed to open audio file '{}': ", path.string())))
    return std::unexpected(*reason);
  StallWatch watch(options.stall_limit);
  auto opened = open_container(path, &watch);
  if (!opened) {
    if (watch.stalled()) return std::unexpected(stalled_text(options.language, watch));
    return std::unexpected(not_audio_text(options.language, path, opened.error()));
  }
  AVFormatContext& container = **opened;
  AVStream* track = TRY(track_to_decode(options.language, container, path));
  if (track->codecpar->sample_rate <= 0) return std::unexpected(lookup_message(options.language, "audio.unknownSampleRate"));
  const auto rate = static_cast<std::uint32_t>(track->codecpar->sample_rate);
  const int stated_channels = track->codecpar->ch_layout.nb_channels;
  const auto channels = static_cast<std::uint16_t>(stated_channels > 0 ? stated_channels : 1);
  LOG_DEBUG(decoder_target, "Audio track: {}Hz, {} channels (from metadata)", rate, channels);

  // Found when the track was chosen.
  const AVCodec* codec = av().avcodec_find_decoder(track->codecpar->codec_id);
  auto codec_context = TRY(open_decoder(options.language, *codec, *track->codecpar));

  const auto stated = stated_frame_count(container, *track);
  MonoCollector collector(rate, channels, spool, stated);
  collector.lead_in(track_lead_seconds(container, *track));
  const double expected = decoding && stated ? static_cast<double>(*stated) : 0.0;
  std::uint32_t last_reported = 0;
  auto report = [&] {
    if (expected <= 0) return;
    double share = static_cast<double>(collector.frames()) / expected * 100.0;
    auto percent = static_cast<std::uint32_t>(std::clamp(share, 0.0, 4294967295.0));
    if (percent <= 100 && percent >= last_reported + 10) {
      decoding(percent, fmt::format("Decoding audio: {}%", percent));
      last_reported = percent;
    }
  };

  const std::size_t workers = options.workers > 0 ? options.workers : available_processor_threads().value_or(1);
  PacketPtr packet(av().av_packet_alloc());
  // A read that stops on an input/output error ends the decode as a failure, where any other error
  // (a damaged end) leaves the audio read so far.
  bool unreadable = false;
  auto read_packet = [&] {
    int code = av().av_read_frame(&container, packet.get());
    if (code >= 0) {
      watch.touch();
    } else if (code != AVERROR_EOF && !watch.stalled()) {
      LOG_WARN(decoder_target, "Error reading packet: {}", av_error_text(code));
      unreadable = code == AVERROR(EIO);
    }
    return code >= 0;
  };
  const auto warm_up = stretch_warm_up(*track->codecpar);
  // The stretches' decoders are made from the track's parameters as they were before the first
  // read: reading updates them when a frame states others (a rate that changes midway), and the
  // workers would read them while they are written.
  std::unique_ptr<AVCodecParameters, ParametersFreer> parameters(av().avcodec_parameters_alloc());
  if (!parameters || av().avcodec_parameters_copy(parameters.get(), track->codecpar) < 0) {
    LOG_ERROR(decoder_target, "Failed to copy the track's parameters: out of memory");
    return std::unexpected(failure_text(options.language, FailureKind::unexpected));
  }
  if (workers < 2 || !warm_up) {
    // Each frame is mixed where it waits for the conversion, without a copy through a run.
    FrameDecoder decoder(*codec_context);
    auto convert = [&](const AVFrame& frame) { collector.take(frame); };
    while (read_packet()) {
      if (packet->stream_index == track->index) decoder.feed_frames(packet.get(), true, convert);
      av().av_packet_unref(packet.get());
      report();
    }
    decoder.feed_frames(nullptr, true, convert);
  } else {
    // Stretches leave for the workers as their packets are read and are taken back in order; never
    // more in flight than workers.
    std::deque<std::future<MonoRun>> flying;
    std::vector<std::vector<float>> spares;
    std::optional<std::string> failure;
    auto land = [&] {
      MonoRun run = flying.front().get();
      flying.pop_front();
      if (run.error) failure = failure.value_or(*run.error);
      else collector.take(run);
      spares.push_back(std::move(run.samples));
      report();
    };
    std::shared_ptr<PacketRun> before, current = std::make_shared<PacketRun>();
    const double packet_unit = av_q2d(track->time_base);
    auto launch = [&](bool last) {
      while (flying.size() >= std::min(workers, stretches_at_once)) land();
      std::vector<float> buffer;
      if (!spares.empty()) {
        buffer = std::move(spares.back());
        spares.pop_back();
      }
      const std::size_t from = before ? warm_up_start(*before, *warm_up, packet_unit) : 0;
      flying.push_back(std::async(std::launch::async, decode_stretch, options.language, std::cref(*codec), std::cref(*parameters),
                                  std::shared_ptr<const PacketRun>(before), from,
                                  std::shared_ptr<const PacketRun>(current), last, std::move(buffer)));
      before = std::move(current);
      current = std::make_shared<PacketRun>();
      current->reserve(stretch_packets);
    };
    current->reserve(stretch_packets);
    double stretch_length = 0;
    while (read_packet()) {
      if (packet->stream_index == track->index) {
        stretch_length += static_cast<double>(std::max<std::int64_t>(packet->duration, 0)) * packet_unit;
        current->push_back(std::move(packet));
        packet.reset(av().av_packet_alloc());
        if (current->size() == stretch_packets || stretch_length >= stretch_seconds) {
          launch(false);
          stretch_length = 0;
        }
      } else {
        av().av_packet_unref(packet.get());
      }
      while (!flying.empty() && flying.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready) land();
    }
    launch(true);
    while (!flying.empty()) land();
    if (failure) return std::unexpected(*failure);
  }
  if (unreadable) return std::unexpected(unreadable_file_text(options.language, path));
  if (watch.stalled()) {
    LOG_WARN(decoder_target, "No packet read for {} ms: decoding stopped", options.stall_limit.count());
    return std::unexpected(stalled_text(options.language, watch));
  }
  collector.release();
  if (decoding) decoding(100, "Decoding complete");
  if (collector.frames() == 0) return std::unexpected(lookup_message(options.language, "audio.noSamplesDecoded"));

  DecodedStream facts;
  facts.sample_rate = collector.rate();
  facts.channels = collector.channels();
  facts.duration_seconds = static_cast<double>(collector.frames()) / static_cast<double>(facts.sample_rate);
  // Counted as the decoded frames are, from the file's start: a length the track states is its own,
  // after its lead. The container's length is the track's only where no other track may end later.
  const bool own_length = track->duration != AV_NOPTS_VALUE && track->duration > 0;
  if (stated && (own_length || only_timed_track(container, *track)))
    facts.stated_seconds = static_cast<double>(*stated) / static_cast<double>(rate) +
                           (own_length ? track_lead_seconds(container, *track) : 0.0);
  else if (!stated && std::string_view(container.iformat->name) == "wav")
    facts.stated_seconds = wav_stated_seconds(path);
  LOG_INFO(decoder_target, "Decoded {} frames ({:.2f}s) at {}Hz, {} channels", collector.frames(),
           facts.duration_seconds, facts.sample_rate, facts.channels);
  if (converting) converting(0, "Converting audio format...");
  TRY(collector.converter()->finish(converting));
  if (auto failed = spool.failure())
    return std::unexpected(logged_errno_failure(options.language, decoder_target, "Failed to keep the decoded audio", *failed));
  return facts;
}

std::expected<DecodedAudio, std::string> decode_audio_file(const fs::path& path, const DecodeProgress& progress,
                                                           const DecodeOptions& options) {
  auto spool = SampleSpool::in_memory();
  auto facts = TRY(decode_audio_into(path, *spool, progress, options));
  DecodedAudio audio;
  audio.samples = spool->read(0, spool->size());
  audio.duration_seconds = facts.duration_seconds;
  audio.sample_rate = facts.sample_rate;
  audio.channels = facts.channels;
  return audio;
}

std::vector<float> convert_to_16k_mono(std::span<const float> interleaved, std::uint32_t sample_rate,
                                       std::uint16_t channels, const ProgressCallback& progress) {
  using namespace decode_detail;
  auto spool = SampleSpool::in_memory();
  MonoConverter converter(sample_rate, *spool);
  if (channels < 2) {
    converter.add(interleaved);
  } else {
    LOG_INFO(decoder_target, "Converting {} channels to mono ({} samples)", channels, interleaved.size());
    converter.add(downmix_to_mono(interleaved, channels));
  }
  if (auto out = converter.finish(progress); !out) {
    LOG_WARN(decoder_target, "{}", out.error());
    return {};
  }
  return spool->read(0, spool->size());
}

}  // namespace tovrinax::audio
