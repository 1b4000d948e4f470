/*
 * Loads libpulse at run time and hands out one table of its functions, shared by the whole
 * process. The first call to pulse_functions() runs load_pulse(), which opens the library and
 * fills a PulseFunctions by looking up each symbol by name. The outcome, table or error text, is
 * kept, and later calls return it without loading again.
 */
#include "platform/pulse_library.hpp"

#include "platform/shared_library.hpp"

#include <fmt/format.h>

namespace tovrinax::platform {
namespace {

// All or nothing: if the library does not open or a lookup leaves an error, the caller gets the
// text and no partly filled table.
std::expected<PulseFunctions, std::string> load_pulse() {
  // The handle stays open for the life of the process: streams made from it run on their own threads.
  auto handle = open_shared_library("libpulse.so.0");
  if (!handle) return std::unexpected(fmt::format("libpulse.so.0 could not be loaded: {}", handle.error()));
  // The braces set every pointer to null before the lookups fill them.
  PulseFunctions f{};
  std::string error;
// Works on the local handle, f and error. TOVRINAX_RESOLVE(context_new, pa_context_new) becomes
// resolve_function(*handle, "libpulse", "pa_context_new", f.context_new, error). The symbol is
// used only as a string, so these lines create no link-time need for libpulse. A further function
// needs a member in PulseFunctions and a line here.
#define TOVRINAX_RESOLVE(member, name) resolve_function(*handle, "libpulse", #name, f.member, error)
  TOVRINAX_RESOLVE(context_connect, pa_context_connect);
  TOVRINAX_RESOLVE(context_disconnect, pa_context_disconnect);
  TOVRINAX_RESOLVE(context_errno, pa_context_errno);
  TOVRINAX_RESOLVE(context_get_server_info, pa_context_get_server_info);
  TOVRINAX_RESOLVE(context_get_sink_info_list, pa_context_get_sink_info_list);
  TOVRINAX_RESOLVE(context_get_source_info_list, pa_context_get_source_info_list);
  TOVRINAX_RESOLVE(context_get_source_output_info_list, pa_context_get_source_output_info_list);
  TOVRINAX_RESOLVE(context_get_state, pa_context_get_state);
  TOVRINAX_RESOLVE(context_new, pa_context_new);
  TOVRINAX_RESOLVE(context_rttime_new, pa_context_rttime_new);
  TOVRINAX_RESOLVE(context_set_state_callback, pa_context_set_state_callback);
  TOVRINAX_RESOLVE(context_unref, pa_context_unref);
  // The mainloop entries serve a loop that its caller steps by hand, in the order prepare, poll,
  // dispatch. The threaded_mainloop entries further down serve a loop that runs on its own thread
  // and is shared through lock and unlock.
  TOVRINAX_RESOLVE(mainloop_dispatch, pa_mainloop_dispatch);
  TOVRINAX_RESOLVE(mainloop_free, pa_mainloop_free);
  TOVRINAX_RESOLVE(mainloop_get_api, pa_mainloop_get_api);
  TOVRINAX_RESOLVE(mainloop_new, pa_mainloop_new);
  TOVRINAX_RESOLVE(mainloop_poll, pa_mainloop_poll);
  TOVRINAX_RESOLVE(mainloop_prepare, pa_mainloop_prepare);
  TOVRINAX_RESOLVE(operation_cancel, pa_operation_cancel);
  TOVRINAX_RESOLVE(operation_unref, pa_operation_unref);
  TOVRINAX_RESOLVE(proplist_gets, pa_proplist_gets);
  TOVRINAX_RESOLVE(rtclock_now, pa_rtclock_now);
  TOVRINAX_RESOLVE(sample_size, pa_sample_size);
  TOVRINAX_RESOLVE(sample_spec_valid, pa_sample_spec_valid);
  TOVRINAX_RESOLVE(stream_connect_record, pa_stream_connect_record);
  TOVRINAX_RESOLVE(stream_cork, pa_stream_cork);
  TOVRINAX_RESOLVE(stream_disconnect, pa_stream_disconnect);
  TOVRINAX_RESOLVE(stream_drop, pa_stream_drop);
  TOVRINAX_RESOLVE(stream_get_state, pa_stream_get_state);
  TOVRINAX_RESOLVE(stream_new, pa_stream_new);
  TOVRINAX_RESOLVE(stream_peek, pa_stream_peek);
  TOVRINAX_RESOLVE(stream_readable_size, pa_stream_readable_size);
  TOVRINAX_RESOLVE(stream_set_read_callback, pa_stream_set_read_callback);
  TOVRINAX_RESOLVE(stream_set_state_callback, pa_stream_set_state_callback);
  TOVRINAX_RESOLVE(stream_unref, pa_stream_unref);
  TOVRINAX_RESOLVE(strerror, pa_strerror);
  TOVRINAX_RESOLVE(threaded_mainloop_free, pa_threaded_mainloop_free);
  TOVRINAX_RESOLVE(threaded_mainloop_get_api, pa_threaded_mainloop_get_api);
  TOVRINAX_RESOLVE(threaded_mainloop_in_thread, pa_threaded_mainloop_in_thread);
  TOVRINAX_RESOLVE(threaded_mainloop_lock, pa_threaded_mainloop_lock);
  TOVRINAX_RESOLVE(threaded_mainloop_new, pa_threaded_mainloop_new);
  TOVRINAX_RESOLVE(threaded_mainloop_signal, pa_threaded_mainloop_signal);
  TOVRINAX_RESOLVE(threaded_mainloop_start, pa_threaded_mainloop_start);
  TOVRINAX_RESOLVE(threaded_mainloop_stop, pa_threaded_mainloop_stop);
  TOVRINAX_RESOLVE(threaded_mainloop_unlock, pa_threaded_mainloop_unlock);
  TOVRINAX_RESOLVE(threaded_mainloop_wait, pa_threaded_mainloop_wait);
  TOVRINAX_RESOLVE(usec_to_bytes, pa_usec_to_bytes);
#undef TOVRINAX_RESOLVE
  // Checked once after all lookups, since they share the one error string; empty means that every
  // symbol was found.
  if (!error.empty()) return std::unexpected(error);
  return f;
}

}  // namespace

// Callers share the returned table and must not free it. A failure is kept like a success: if
// libpulse is installed after the first call, this process still gets the old error.
std::expected<const PulseFunctions*, std::string> pulse_functions() {
  // A function-local static: the first caller loads, every other waits for it, once per process.
  static const std::expected<PulseFunctions, std::string> loaded = load_pulse();
  if (!loaded) return std::unexpected(loaded.error());
  // Points into the static itself, not into a copy, so the pointer stays good after the return and
  // is the same for every caller.
  return &*loaded;
}

}  // namespace tovrinax::platform
