// The PulseAudio client library, loaded at run time on the first device listing or stream. Linked,
// it brought about twenty more shared libraries (X11, D-Bus, systemd, sound file codecs) into every
// start of the program, which lists no device before a page asks.
#pragma once

#include <pulse/pulseaudio.h>

#include <expected>
#include <string>

namespace tovrinax::platform {

// The functions the audio host calls, named without their "pa_" prefix.
struct PulseFunctions {
  decltype(&::pa_context_connect) context_connect;
  decltype(&::pa_context_disconnect) context_disconnect;
  decltype(&::pa_context_errno) context_errno;
  decltype(&::pa_context_get_server_info) context_get_server_info;
  decltype(&::pa_context_get_sink_info_list) context_get_sink_info_list;
  decltype(&::pa_context_get_source_info_list) context_get_source_info_list;
  decltype(&::pa_context_get_source_output_info_list) context_get_source_output_info_list;
  decltype(&::pa_context_get_state) context_get_state;
  decltype(&::pa_context_new) context_new;
  decltype(&::pa_context_rttime_new) context_rttime_new;
  decltype(&::pa_context_set_state_callback) context_set_state_callback;
  decltype(&::pa_context_unref) context_unref;
  decltype(&::pa_mainloop_dispatch) mainloop_dispatch;
  decltype(&::pa_mainloop_free) mainloop_free;
  decltype(&::pa_mainloop_get_api) mainloop_get_api;
  decltype(&::pa_mainloop_new) mainloop_new;
  decltype(&::pa_mainloop_poll) mainloop_poll;
  decltype(&::pa_mainloop_prepare) mainloop_prepare;
  decltype(&::pa_operation_cancel) operation_cancel;
  decltype(&::pa_operation_unref) operation_unref;
  decltype(&::pa_proplist_gets) proplist_gets;
  decltype(&::pa_rtclock_now) rtclock_now;
  decltype(&::pa_sample_size) sample_size;
  decltype(&::pa_sample_spec_valid) sample_spec_valid;
  decltype(&::pa_stream_connect_record) stream_connect_record;
  decltype(&::pa_stream_cork) stream_cork;
  decltype(&::pa_stream_disconnect) stream_disconnect;
  decltype(&::pa_stream_drop) stream_drop;
  decltype(&::pa_stream_get_state) stream_get_state;
  decltype(&::pa_stream_new) stream_new;
  decltype(&::pa_stream_peek) stream_peek;
  decltype(&::pa_stream_readable_size) stream_readable_size;
  decltype(&::pa_stream_set_read_callback) stream_set_read_callback;
  decltype(&::pa_stream_set_state_callback) stream_set_state_callback;
  decltype(&::pa_stream_unref) stream_unref;
  decltype(&::pa_strerror) strerror;
  decltype(&::pa_threaded_mainloop_free) threaded_mainloop_free;
  decltype(&::pa_threaded_mainloop_get_api) threaded_mainloop_get_api;
  decltype(&::pa_threaded_mainloop_in_thread) threaded_mainloop_in_thread;
  decltype(&::pa_threaded_mainloop_lock) threaded_mainloop_lock;
  decltype(&::pa_threaded_mainloop_new) threaded_mainloop_new;
  decltype(&::pa_threaded_mainloop_signal) threaded_mainloop_signal;
  decltype(&::pa_threaded_mainloop_start) threaded_mainloop_start;
  decltype(&::pa_threaded_mainloop_stop) threaded_mainloop_stop;
  decltype(&::pa_threaded_mainloop_unlock) threaded_mainloop_unlock;
  decltype(&::pa_threaded_mainloop_wait) threaded_mainloop_wait;
  decltype(&::pa_usec_to_bytes) usec_to_bytes;
};

// Loads the library once per process (later calls answer the first outcome); the error names the
// library or function that could not be loaded.
std::expected<const PulseFunctions*, std::string> pulse_functions();

// The loaded functions, for code that only runs once `pulse_functions()` succeeded.
inline const PulseFunctions& pa() { return **pulse_functions(); }

}  // namespace tovrinax::platform
