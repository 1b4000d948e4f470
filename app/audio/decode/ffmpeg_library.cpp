#include "audio/decode/ffmpeg_library.hpp"

#include "core/log.hpp"
#include "platform/shared_library.hpp"

#include <fmt/format.h>

#include <cstdarg>
#include <string_view>

namespace tovrinax::audio {
namespace {

constexpr std::string_view ffmpeg_log_target = "app_lib::audio::decoder";

// How the libraries' own messages are written out, once they are loaded.
decltype(&::av_log_format_line2) format_ffmpeg_line = nullptr;

// FFmpeg's own messages (a damaged frame skipped, a time stamp it could not mend) go to our log at
// debug level instead of the program's standard error, where an Opus file's import wrote a line for
// each stretch it decoded; those of its informational levels are dropped unformatted. The decoder
// reports what a file's damage means on its own.
void ffmpeg_log(void* object, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_WARNING || !format_ffmpeg_line) return;
  thread_local int print_prefix = 1;  // FFmpeg's state of a line begun by an earlier message
  char line[1024];
  if (format_ffmpeg_line(object, level, format, arguments, line, sizeof line, &print_prefix) < 0) return;
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  if (!text.empty()) LOG_DEBUG(ffmpeg_log_target, "FFmpeg: {}", text);
}

// The handles stay open for the life of the process: decoders made from them may be in use anywhere.
void* open_ffmpeg_library(const char* soname, std::string& error) {
  auto handle = platform::open_shared_library(soname);
  if (!handle) {
    error = fmt::format("{} could not be loaded: {}", soname, handle.error());
    return nullptr;
  }
  return *handle;
}

std::expected<FfmpegFunctions, std::string> load_ffmpeg() {
  std::string error;
  void* util = open_ffmpeg_library("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), error);
  void* codec = util ? open_ffmpeg_library("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), error) : nullptr;
  void* format = codec ? open_ffmpeg_library("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), error) : nullptr;
  if (!format) return std::unexpected(error);
  FfmpegFunctions f{};
#define TOVRINAX_RESOLVE(handle, name) platform::resolve_function(handle, "FFmpeg", #name, f.name, error)
  TOVRINAX_RESOLVE(util, av_strerror);
  TOVRINAX_RESOLVE(util, av_log_set_callback);
  TOVRINAX_RESOLVE(util, av_log_format_line2);
  TOVRINAX_RESOLVE(util, av_rescale_q);
  TOVRINAX_RESOLVE(util, av_sample_fmt_is_planar);
  TOVRINAX_RESOLVE(util, av_get_packed_sample_fmt);
  TOVRINAX_RESOLVE(util, av_frame_alloc);
  TOVRINAX_RESOLVE(util, av_frame_free);
  TOVRINAX_RESOLVE(util, av_frame_unref);
  TOVRINAX_RESOLVE(util, av_dict_set);
  TOVRINAX_RESOLVE(util, av_dict_free);
  TOVRINAX_RESOLVE(codec, av_packet_alloc);
  TOVRINAX_RESOLVE(codec, av_packet_free);
  TOVRINAX_RESOLVE(codec, av_packet_unref);
  TOVRINAX_RESOLVE(codec, avcodec_find_decoder);
  TOVRINAX_RESOLVE(codec, avcodec_get_name);
  TOVRINAX_RESOLVE(codec, avcodec_alloc_context3);
  TOVRINAX_RESOLVE(codec, avcodec_free_context);
  TOVRINAX_RESOLVE(codec, avcodec_parameters_alloc);
  TOVRINAX_RESOLVE(codec, avcodec_parameters_free);
  TOVRINAX_RESOLVE(codec, avcodec_parameters_copy);
  TOVRINAX_RESOLVE(codec, avcodec_parameters_to_context);
  TOVRINAX_RESOLVE(codec, avcodec_open2);
  TOVRINAX_RESOLVE(codec, avcodec_send_packet);
  TOVRINAX_RESOLVE(codec, avcodec_receive_frame);
  TOVRINAX_RESOLVE(format, avformat_alloc_context);
  TOVRINAX_RESOLVE(format, avformat_open_input);
  TOVRINAX_RESOLVE(format, avformat_find_stream_info);
  TOVRINAX_RESOLVE(format, avformat_close_input);
  TOVRINAX_RESOLVE(format, av_read_frame);
  TOVRINAX_RESOLVE(format, av_seek_frame);
#undef TOVRINAX_RESOLVE
  if (!error.empty()) return std::unexpected(error);
  format_ffmpeg_line = f.av_log_format_line2;
  f.av_log_set_callback(&ffmpeg_log);
  return f;
}

}  // namespace

std::expected<const FfmpegFunctions*, std::string> ffmpeg_functions() {
  // A function-local static: the first caller loads, every other waits for it, once per process.
  static const std::expected<FfmpegFunctions, std::string> loaded = [] {
    auto outcome = load_ffmpeg();
    if (!outcome) LOG_ERROR(ffmpeg_log_target, "Audio decoding is unavailable: {}", outcome.error());
    return outcome;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace tovrinax::audio
