// The facts of a file offered for import, read from its container without decoding it where the
// container states them: its type, size and playing time.
#include "audio/decode/decoder.hpp"

#include "audio/decode/container.hpp"
#include "audio/decode/sample_spool.hpp"
#include "core/log.hpp"
#include "records/caught.hpp"
#include "records/text_basics.hpp"
#include "records/unicode_case.hpp"
#include "records/utf8.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

namespace tovrinax::audio {
namespace fs = std::filesystem;

const std::vector<std::string>& supported_audio_extensions() {
  static const std::vector<std::string> list{"mp4", "m4a", "wav", "mp3", "flac", "ogg", "aac", "mkv", "webm", "wma"};
  return list;
}

std::string offered_title(const fs::path& path) {
  if (!path.has_stem()) return {};
  auto title = encode_utf8(canonical_composition(decode_utf8(utf8_lossy(path.stem().string()))));
  // Dots and white space alone (any a keyboard types: the ideographic and no-break spaces too) name nothing.
  std::string named = title;
  std::erase(named, '.');
  if (trim_whitespace(named).empty()) return {};
  return title;
}

std::string file_extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

namespace {
// How far short of its stated length a file may end and still count as whole.
double stated_length_slack(double stated) { return std::max(1.0, std::min(stated * 0.02, 5.0)); }
}  // namespace

bool falls_short_of_stated(double held, double stated) { return held < stated - stated_length_slack(stated); }

namespace decode_detail {
namespace {

// The playing time from the container's facts, without decoding.
// The end (in seconds) of the last packet of the track that can be read after a seek to
// `seconds`, or none when nothing can be read there; whether a read stopped on an input/output
// error (the file's disk or share no longer answers), which says nothing of where the file ends.
struct ReadableEnd {
  std::optional<double> end;
  bool unreadable = false;
};
ReadableEnd readable_end_after(AVFormatContext& container, const AVStream& track, double seconds) {
  const double unit = av_q2d(track.time_base);
  const std::int64_t start = track.start_time != AV_NOPTS_VALUE ? track.start_time : 0;
  const auto at = static_cast<std::int64_t>(std::max(0.0, seconds) / unit) + start;
  if (int code = av().av_seek_frame(&container, track.index, at, AVSEEK_FLAG_BACKWARD); code < 0)
    return {.unreadable = code == AVERROR(EIO)};
  PacketPtr packet(av().av_packet_alloc());
  std::optional<double> end;
  int code = 0;
  while ((code = av().av_read_frame(&container, packet.get())) >= 0) {
    if (packet->stream_index == track.index && packet->pts != AV_NOPTS_VALUE) {
      const double packet_end = static_cast<double>(packet->pts - start + std::max<std::int64_t>(packet->duration, 0)) * unit;
      end = std::max(end.value_or(0.0), packet_end);
    }
    av().av_packet_unref(packet.get());
  }
  return {.end = end, .unreadable = code == AVERROR(EIO)};
}

// How far the file's packets really reach, read from its start without decoding them.
ReadableEnd packets_end(const fs::path& path) {
  auto opened = open_container(path);
  if (!opened) return {};
  AVStream* track = first_audio_track(**opened);
  if (!track) return {};
  return readable_end_after(**opened, *track, 0.0);
}

// How far the track's packets reach where that falls short of the `stated` seconds from the
// track's start (a file cut short keeps the length it was written with); none where they reach it.
// The packets near the stated end are read first: only when none reaches it is the file read from
// its start.
ReadableEnd held_short_of(AVFormatContext& container, const AVStream& track, const fs::path& path, double stated) {
  const auto end = readable_end_after(container, track, stated - 2.0 * stated_length_slack(stated));
  if (end.unreadable) return end;
  if (end.end && !falls_short_of_stated(*end.end, stated)) return {};
  auto held = packets_end(path);
  if (held.unreadable || (held.end && falls_short_of_stated(*held.end, stated))) return held;
  return {};
}

// The playing time from the container's facts, without decoding. A header can promise more than
// the file holds: then the length is what the packets reach.
std::expected<double, std::string> container_duration(InterfaceLanguage language, const fs::path& path) {
  if (auto reason = unreadable_reason(language, path, "Failed to open audio file: ")) return std::unexpected(*reason);
  auto opened = open_container(path);
  if (!opened) return std::unexpected(not_audio_text(language, path, opened.error()));
  AVStream* track = TRY(track_to_decode(language, **opened, path));
  const int rate = track->codecpar->sample_rate;
  if (rate <= 0) return std::unexpected(lookup_message(language, "audio.unknownSampleRate"));
  auto frames = stated_frame_count(**opened, *track);
  if (!frames) return std::unexpected(std::string("Frame count not available in metadata"));
  // The length is the track's, from its start, and the track may start after the file (whose
  // start a length stated for the whole file counts from).
  const double lead = track_lead_seconds(**opened, *track);
  const bool own = track->duration != AV_NOPTS_VALUE && track->duration > 0;
  double duration = static_cast<double>(*frames) / static_cast<double>(rate) - (own ? 0.0 : lead);
  LOG_DEBUG(import_target, "Extracted metadata: {}Hz, {} frames, {:.2f}s", rate, *frames, duration);
  const auto held = held_short_of(**opened, *track, path, duration);
  if (held.unreadable) return std::unexpected(unreadable_file_text(language, path));
  if (held.end) {
    LOG_WARN(decode_detail::import_target, "The file holds {:.2f}s of the {:.2f}s its header states: it was cut short",
             *held.end, duration);
    return lead + *held.end;
  }
  LOG_DEBUG(import_target, "Got duration from metadata: {:.2f}s (fast path)", lead + duration);
  return lead + duration;
}

}  // namespace
}  // namespace decode_detail

std::string too_short_to_import(InterfaceLanguage language, double seconds) {
  return lookup_message(language, "audio.tooShort", {{"seconds", decimal_text(language, std::max(0.0, seconds), 3)}});
}

std::optional<int> decoded_track_index(const fs::path& path) {
  auto opened = decode_detail::open_container(path);
  if (!opened) return std::nullopt;
  const AVStream* track = decode_detail::first_audio_track(**opened);
  if (!track) return std::nullopt;
  return track->index;
}

bool players_play_decoded_track(const fs::path& path) {
  auto opened = decode_detail::open_container(path);
  if (!opened) return false;
  const AVFormatContext& container = **opened;
  const AVStream* track = decode_detail::first_audio_track(**opened);
  if (!track) return false;
  // The players take a file's first sound track, whichever one it marks as its default.
  for (unsigned i = 0; i < container.nb_streams; ++i)
    if (container.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (container.streams[i] != track) return false;
      break;
    }
  // Windows Media files do not open in Chromium, whatever their codec.
  if (std::string_view(container.iformat->name) == "asf") return false;
  // The codecs both players decode in each of the containers an import takes; not, among others,
  // Windows Media Audio, Apple Lossless, AC-3, DTS, ADPCM and Speex.
  static constexpr std::array<AVCodecID, 12> played{
      AV_CODEC_ID_AAC,       AV_CODEC_ID_MP3,       AV_CODEC_ID_OPUS,      AV_CODEC_ID_VORBIS,
      AV_CODEC_ID_FLAC,      AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_F32LE,
      AV_CODEC_ID_PCM_U8,    AV_CODEC_ID_PCM_MULAW, AV_CODEC_ID_PCM_ALAW,  AV_CODEC_ID_PCM_S32LE};
  if (std::ranges::find(played, track->codecpar->codec_id) == played.end()) return false;
  // A file cut short keeps the length its header states (an MP3's first frame, an M4A's index),
  // which the players show and let the user seek in, past where the sound ends. They take a WAV
  // file's data as the bytes there are, as FFmpeg does, and a length guessed from the bit rate
  // follows the file's size.
  auto frames = decode_detail::stated_frame_count(container, *track);
  const bool own = track->duration != AV_NOPTS_VALUE && track->duration > 0;
  if (!frames || !(own || decode_detail::only_timed_track(container, *track))) return true;
  const double stated = static_cast<double>(*frames) / static_cast<double>(track->codecpar->sample_rate) -
                        (own ? 0.0 : decode_detail::track_lead_seconds(container, *track));
  // The end is looked for where the bit rate or the file's table of contents puts it: an MP3's
  // exact seek reads every frame from the start, 0.15 s of a three-hour file at every opening of
  // its meeting, where this takes 0.02 s. A header that states a few seconds more than the file
  // holds may then pass, as the players would show it.
  (*opened)->flags |= AVFMT_FLAG_FAST_SEEK;
  return !decode_detail::held_short_of(**opened, *track, path, stated).end;
}

std::expected<AudioFileInfo, std::string> probe_audio_file(InterfaceLanguage language, std::string_view given) {
  const fs::path path{std::string(given)};
  std::error_code error;
  auto status = fs::status(path, error);
  if (error || !fs::exists(status))
    return std::unexpected(lookup_message(language, "file.notFound", {{"path", utf8_lossy(given)}}));
  if (!fs::is_regular_file(status))
    return std::unexpected(lookup_message(language, "file.notAFile", {{"path", utf8_lossy(given)}}));

  const std::string extension = ascii_lowercase(file_extension_of(path));
  const auto& supported = supported_audio_extensions();
  if (std::find(supported.begin(), supported.end(), extension) == supported.end()) {
    // A name without an extension ("recording", "recording.", ".mp3") is told so, where "Unsupported
    // format: ." would name no format at all.
    const std::string listed = fmt::format("{}", fmt::join(supported, ", "));
    if (extension.empty()) return std::unexpected(lookup_message(language, "audio.noExtension", {{"supported", listed}}));
    return std::unexpected(
        lookup_message(language, "audio.unsupportedFormat", {{"supported", listed}, {"extension", utf8_lossy(extension)}}));
  }

  auto size = fs::file_size(path, error);
  if (error) {
    LOG_WARN(decode_detail::import_target, "Cannot read file: {}", error.message());
    return std::unexpected(
        lookup_message(language, "audio.cannotReadFile", {{"error", failure_sentence(language, failure_of_errno(error.value()))}}));
  }
  if (size > max_import_file_size)
    return std::unexpected(lookup_message(
        language, "audio.fileTooLarge",
        {{"size", decimal_text(language, static_cast<double>(size) / static_cast<double>(1ULL << 30), 2)},
         {"limit", std::to_string(max_import_file_size >> 30)}}));

  AudioFileInfo info;
  info.path = std::string(given);
  info.filename = offered_title(path);
  if (info.filename.empty()) info.filename = lookup_message(language, "batch.untitled");
  info.size_bytes = size;
  info.format = ascii_uppercase(extension);
  auto fast = decode_detail::container_duration(language, path);
  if (fast) {
    info.duration_seconds = *fast;
  } else {
    LOG_WARN(decode_detail::import_target, "Metadata extraction failed: {}, falling back to full decode", fast.error());
    // Only the length is wanted: the samples are counted, not kept.
    auto counted = SampleSpool::counting();
    auto decoded = TRY(decode_audio_into(path, *counted, {}, {.language = language}));
    info.duration_seconds = decoded.duration_seconds;
  }
  if (!(info.duration_seconds >= min_import_seconds)) return std::unexpected(too_short_to_import(language, info.duration_seconds));
  return info;
}
}  // namespace tovrinax::audio
