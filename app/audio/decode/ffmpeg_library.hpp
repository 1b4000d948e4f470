// FFmpeg's decoding libraries, loaded at run time on the first decode. Linking them pulled about
// ninety more shared libraries (every codec's own) into each start of the program, most of the time
// it took before it could answer; only an import or a probe of an audio file needs them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include <expected>
#include <string>

namespace tovrinax::audio {

// The functions the decoder calls, taken from the libraries whose major versions the program was
// built against.
struct FfmpegFunctions {
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_log_set_callback) av_log_set_callback;
  decltype(&::av_log_format_line2) av_log_format_line2;
  decltype(&::av_rescale_q) av_rescale_q;
  decltype(&::av_sample_fmt_is_planar) av_sample_fmt_is_planar;
  decltype(&::av_get_packed_sample_fmt) av_get_packed_sample_fmt;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  decltype(&::av_dict_set) av_dict_set;
  decltype(&::av_dict_free) av_dict_free;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_get_name) avcodec_get_name;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_parameters_alloc) avcodec_parameters_alloc;
  decltype(&::avcodec_parameters_free) avcodec_parameters_free;
  decltype(&::avcodec_parameters_copy) avcodec_parameters_copy;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::avformat_alloc_context) avformat_alloc_context;
  decltype(&::avformat_open_input) avformat_open_input;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info;
  decltype(&::avformat_close_input) avformat_close_input;
  decltype(&::av_read_frame) av_read_frame;
  decltype(&::av_seek_frame) av_seek_frame;
};

// Loads the libraries once per process (later calls answer the first outcome); the error names the
// library or function that could not be loaded.
std::expected<const FfmpegFunctions*, std::string> ffmpeg_functions();

}  // namespace tovrinax::audio
