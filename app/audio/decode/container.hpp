// What reading a file's container takes, shared by the decoder (decoder.cpp) and the probe of a
// file's facts (probe.cpp): FFmpeg's functions once loaded, the container opened and its first
// audio track, and the words for a file that cannot be opened.
#pragma once

#include "audio/decode/ffmpeg_library.hpp"
#include "text/ui_language.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::audio::decode_detail {

constexpr std::string_view import_target = "app_lib::audio::import";

// FFmpeg's functions; only called once `open_container` has loaded them.
const FfmpegFunctions& av();

struct FormatCloser {
  void operator()(AVFormatContext* context) const { av().avformat_close_input(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av().av_packet_free(&packet); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

class StallWatch;

// Why the file cannot be opened, tried before FFmpeg opens it: the whole error text for what is no
// regular file, else the system's reason after `prefix`; none when it opens.
std::optional<std::string> unreadable_reason(InterfaceLanguage language, const std::filesystem::path& path,
                                             std::string_view prefix);
// A file FFmpeg could not open as audio, in the user's words.
std::string not_audio_text(InterfaceLanguage language, const std::filesystem::path& path, const std::string& ffmpeg_text);
// A file whose read stopped on an input/output error, in the user's words: its disk or share no
// longer answers, or the medium is damaged, which is no fault of this computer's disk.
std::string unreadable_file_text(InterfaceLanguage language, const std::filesystem::path& path);
std::expected<FormatPtr, std::string> open_container(const std::filesystem::path& path, const StallWatch* watch = nullptr);
// The first audio track this FFmpeg has a decoder for.
AVStream* first_audio_track(AVFormatContext& context);
// That track, or the user's sentence for a file without one: sound in a coding FFmpeg cannot
// decode (FFmpeg's name for it goes to the log), or no sound track at all.
std::expected<AVStream*, std::string> track_to_decode(InterfaceLanguage language, AVFormatContext& context,
                                                      const std::filesystem::path& path);
// How long after the file's start the track begins (0 when it starts with the file).
double track_lead_seconds(const AVFormatContext& context, const AVStream& stream);
// The track's length in frames when the container states one.
std::optional<std::uint64_t> stated_frame_count(const AVFormatContext& context, const AVStream& stream);
// Whether `track` is the file's only track of sound or picture (a cover picture has no length), so
// that the container's length, the longest track's, is its own: the sound of a video may end
// before its picture, all there is of it.
bool only_timed_track(const AVFormatContext& context, const AVStream& track);

}  // namespace tovrinax::audio::decode_detail
