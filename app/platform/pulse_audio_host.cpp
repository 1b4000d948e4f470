// The audio host on the PulseAudio protocol (PulseAudio itself, or PipeWire's pulse server).
// Every device listing opens a short connection of its own on a private main loop, so a sound
// server that restarts or appears later is simply found by the next listing. Every input stream
// has its own connection and its own threaded main loop: the streams run on threads of their own
// and one stream's slow callback never delays another's.

#include "platform/audio_host.hpp"

#include "platform/pulse_library.hpp"
#include "records/caught.hpp"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <set>
#include <thread>
#include <vector>

namespace tovrinax::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Reached only by a value that is none of the enumerators.
  return "?";
}

// Two channels at 48000 in F32 give "2ch 48000Hz F32".
std::string describe_config(const StreamConfig& config) {
  return fmt::format("{}ch {}Hz {}", config.channels, config.sample_rate, sample_format_name(config.sample_format));
}

// Gives one name for each description, in the same order, which host_devices relies on when it
// pairs them by index. The first holder keeps the plain text and later ones count up from 2.
std::vector<std::string> unique_device_names(const std::vector<std::string>& descriptions) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const auto& description : descriptions) {
    std::string name = description;
    // Made names are checked like given ones: "Mic", "Mic", "Mic (2)" become "Mic", "Mic (2)" and
    // "Mic (2) (2)", as the third finds its own text already taken.
    for (int n = 2; taken.contains(name); ++n) name = fmt::format("{} ({})", description, n);
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

// A listing that takes longer than this has met a server that does not answer.
constexpr pa_usec_t answer_timeout_usec = 5 * PA_USEC_PER_SEC;
// Buffers of about 20 ms: short enough for live levels and speech detection, long enough that
// the capture thread wakes only 50 times a second.
constexpr pa_usec_t fragment_usec = 20 * PA_USEC_PER_MSEC;

// The text of the context's most recent error, so it has to be asked for before another call on
// that context can replace it.
std::string context_error(pa_context* context) { return pa().strerror(pa().context_errno(context)); }

// What the server delivers for a device's own format: integers of more than 16 bits as 32-bit
// integers, 8-bit and companded formats as 16-bit integers, floats as floats.
SampleFormat delivered_format(pa_sample_format_t format) {
  // Byte order makes no difference here, because requested_format asks for the machine's own order
  // and the server converts.
  switch (format) {
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    default: return SampleFormat::I16;
  }
}

// Native-endian formats, so a callback can read the samples as ordinary numbers. I8, U16, U32,
// I64, U64 and F64 have no PulseAudio counterpart and end in the error.
std::expected<pa_sample_format_t, std::string> requested_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: return std::unexpected(fmt::format("PulseAudio cannot deliver {} samples", sample_format_name(format)));
  }
}

// The common form of a sink and a source. For an output, capture_source is the monitor that
// carries what it plays; for an input it is the device's own name.
struct ListedDevice {
  std::string id;
  std::string description;
  std::string capture_source;
  pa_sample_spec spec{};
};

AudioHostDevice host_device(const ListedDevice& listed, std::string name, bool is_output) {
  AudioHostDevice device{.name = std::move(name), .id = listed.id, .capture_source = listed.capture_source,
                         .is_output = is_output};
  // A device with an unusable format stays in the list and carries the error in both config
  // fields, so one bad device does not fail the listing of the others.
  if (!pa().sample_spec_valid(&listed.spec)) {
    device.default_config = std::unexpected(std::string("the device reports no valid sample format"));
    device.supported_configs = std::unexpected(std::string("the device reports no valid sample format"));
    return device;
  }
  StreamConfig native{listed.spec.rate, listed.spec.channels, delivered_format(listed.spec.format)};
  device.default_config = native;
  // Lowest and highest rate are equal, so just the device's own rate is offered. A stereo device
  // with 16-bit samples at 44100 gets two ranges, one in I16 and one in F32; a float device gets
  // one.
  std::vector<SupportedConfigRange> ranges{{native.channels, native.sample_rate, native.sample_rate, native.sample_format}};
  if (native.sample_format != SampleFormat::F32)
    ranges.push_back({native.channels, native.sample_rate, native.sample_rate, SampleFormat::F32});
  device.supported_configs = std::move(ranges);
  return device;
}

// ---- listing -----------------------------------------------------------------------------------

struct Listing {
  std::string default_sink;
  std::string default_source;
  std::vector<ListedDevice> sinks;
  std::vector<ListedDevice> sources;
  // Queries whose last callback has not come yet; the wait in read_listing ends when it reaches 0.
  int pending = 0;
  std::string error;
};

// One connection for one round of questions, driven on the calling thread. Nothing moves between
// calls of run_until: replies are read and callbacks run only inside it, so the structs they fill
// need no lock.
class QueryLoop {
 public:
  QueryLoop() : loop_(pa().mainloop_new()) {}
  ~QueryLoop() {
    // The context works through the loop's API, so it is let go before the loop. A connect that
    // failed half-way leaves its context to be released here too.
    if (context_) {
      pa().context_disconnect(context_);
      pa().context_unref(context_);
    }
    if (loop_) pa().mainloop_free(loop_);
  }
  QueryLoop(const QueryLoop&) = delete;
  QueryLoop& operator=(const QueryLoop&) = delete;

  std::expected<pa_context*, std::string> connect(const PulseAudioOptions& options) {
    if (!loop_) return std::unexpected(std::string("cannot create a PulseAudio main loop"));
    context_ = pa().context_new(pa().mainloop_get_api(loop_), options.client_name.c_str());
    if (!context_) return std::unexpected(std::string("cannot create a PulseAudio context"));
    // With a null name PulseAudio picks the server itself, from its environment and configuration.
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    // A result of 0 only means that the attempt has begun, so the outcome has to be awaited. The
    // flag keeps the library from starting a sound server of its own.
    if (pa().context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(context_error(context_));
    bool settled = run_until([&] {
      auto state = pa().context_get_state(context_);
      // The steps in between, such as authorizing, count as good states and keep the wait going; a
      // refused connection ends it at once and the context then has the reason.
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(std::string("the sound server did not answer in time"));
    if (pa().context_get_state(context_) != PA_CONTEXT_READY) return std::unexpected(context_error(context_));
    return context_;
  }

  // Runs the loop until `done` holds; false when the server stopped answering or went away.
  template <class Done>
  bool run_until(Done done) {
    // One deadline for the whole wait: a server that keeps sending other events cannot extend it.
    auto deadline = pa().rtclock_now() + answer_timeout_usec;
    while (!done()) {
      if (context_ && !PA_CONTEXT_IS_GOOD(pa().context_get_state(context_))) return done();
      pa_usec_t now = pa().rtclock_now();
      if (now >= deadline) return false;
      // Prepare, poll and dispatch together are one turn of the loop, split up because only
      // prepare takes a time limit. It is in microseconds, and with at most 5,000,000 left it fits
      // an int.
      if (pa().mainloop_prepare(loop_, static_cast<int>(deadline - now)) < 0) return false;
      if (pa().mainloop_poll(loop_) < 0) return false;
      if (pa().mainloop_dispatch(loop_) < 0) return false;
    }
    return true;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// Releasing the reference does not cancel the query. Without an operation no callback will ever
// come, so its share of the count is taken back here; otherwise the wait would last until the
// deadline.
void keep_operation(pa_operation* operation, Listing& listing) {
  if (operation)
    pa().operation_unref(operation);
  else
    --listing.pending;
}

std::expected<Listing, std::string> read_listing(const PulseAudioOptions& options) {
  QueryLoop loop;
  auto context = loop.connect(options);
  if (!context) return std::unexpected(context.error());
  Listing listing;
  // Set to the full number before the first query, so the count cannot reach 0 while some are
  // still to be sent. All three are sent at once and answered in one wait.
  listing.pending = 3;
  keep_operation(pa().context_get_server_info(
                     *context,
                     [](pa_context*, const pa_server_info* info, void* data) {
                       auto& listing = *static_cast<Listing*>(data);
                       // Without info both default names stay empty, and the query still counts as
                       // answered.
                       if (info) {
                         if (info->default_sink_name) listing.default_sink = info->default_sink_name;
                         if (info->default_source_name) listing.default_source = info->default_source_name;
                       }
                       --listing.pending;
                     },
                     &listing),
                 listing);
  keep_operation(pa().context_get_sink_info_list(
                     *context,
                     [](pa_context* context, const pa_sink_info* info, int eol, void* data) {
                       auto& listing = *static_cast<Listing*>(data);
                       // A list arrives as one call per entry with eol 0, then one last call
                       // without an entry: positive at the end, negative on an error. Only that
                       // last call lowers the count.
                       if (eol != 0) {
                         if (eol < 0) listing.error = context_error(context);
                         --listing.pending;
                         return;
                       }
                       // The library's strings are valid only during the callback, so they are
                       // copied. A device without a description is shown under its internal name.
                       listing.sinks.push_back({info->name, info->description ? info->description : info->name,
                                                info->monitor_source_name ? info->monitor_source_name : "",
                                                info->sample_spec});
                     },
                     &listing),
                 listing);
  keep_operation(pa().context_get_source_info_list(
                     *context,
                     [](pa_context* context, const pa_source_info* info, int eol, void* data) {
                       auto& listing = *static_cast<Listing*>(data);
                       if (eol != 0) {
                         if (eol < 0) listing.error = context_error(context);
                         --listing.pending;
                         return;
                       }
                       // Monitors are what the outputs play: they are captured through their output.
                       if (info->monitor_of_sink != PA_INVALID_INDEX) return;
                       // An input is recorded from itself, so its name stands both as the id and
                       // as the capture source.
                       listing.sources.push_back(
                           {info->name, info->description ? info->description : info->name, info->name,
                            info->sample_spec});
                     },
                     &listing),
                 listing);
  // The wait also ends early when the connection breaks. An error text kept by a callback is then
  // preferred to the general one about time.
  if (!loop.run_until([&] { return listing.pending <= 0; }))
    return std::unexpected(listing.error.empty() ? std::string("the sound server did not answer in time")
                                                 : listing.error);
  // One failed list fails the whole result, even when the other answers arrived.
  if (!listing.error.empty()) return std::unexpected(listing.error);
  return listing;
}

// A recording stream names its source only by index, and whether that source is a monitor stands
// in the other list. Both are gathered on their own and joined once both are complete, so it does
// not matter which answer comes first.
struct ClientListing {
  std::set<std::uint32_t> monitors;  // indexes of the sources that are monitors of outputs
  std::vector<std::pair<std::uint32_t, CaptureClient>> outputs;  // source index, client
  int pending = 2;
  std::string error;
};

// A missing list or key gives an empty text.
std::string proplist_text(pa_proplist* list, const char* key) {
  const char* value = list ? pa().proplist_gets(list, key) : nullptr;
  return value ? value : "";
}

std::expected<std::vector<CaptureClient>, std::string> read_capture_clients(const PulseAudioOptions& options) {
  QueryLoop loop;
  auto context = loop.connect(options);
  if (!context) return std::unexpected(context.error());
  ClientListing listing;
  // The same counting as in keep_operation, for this struct.
  auto keep = [&](pa_operation* operation) {
    if (operation)
      pa().operation_unref(operation);
    else
      --listing.pending;
  };
  keep(pa().context_get_source_info_list(
      *context,
      [](pa_context* context, const pa_source_info* info, int eol, void* data) {
        auto& listing = *static_cast<ClientListing*>(data);
        if (eol != 0) {
          if (eol < 0) listing.error = context_error(context);
          --listing.pending;
          return;
        }
        // The reverse of the choice in read_listing: here only the monitors are kept.
        if (info->monitor_of_sink != PA_INVALID_INDEX) listing.monitors.insert(info->index);
      },
      &listing));
  keep(pa().context_get_source_output_info_list(
      *context,
      [](pa_context* context, const pa_source_output_info* info, int eol, void* data) {
        auto& listing = *static_cast<ClientListing*>(data);
        if (eol != 0) {
          if (eol < 0) listing.error = context_error(context);
          --listing.pending;
          return;
        }
        // The false is a placeholder until the set of monitors is complete; the loop at the end
        // sets the real value.
        CaptureClient client{proplist_text(info->proplist, PA_PROP_APPLICATION_NAME),
                             proplist_text(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY), false};
        listing.outputs.emplace_back(info->source, std::move(client));
      },
      &listing));
  if (!loop.run_until([&] { return listing.pending <= 0; }))
    return std::unexpected(listing.error.empty() ? std::string("the sound server did not answer in time")
                                                 : listing.error);
  if (!listing.error.empty()) return std::unexpected(listing.error);
  std::vector<CaptureClient> clients;
  for (auto& [source, client] : listing.outputs) {
    // With monitors {3}, a stream on source 3 is marked and one on source 5 is not. There is one
    // entry per stream, so a program that records twice appears twice.
    client.from_monitor = listing.monitors.contains(source);
    clients.push_back(std::move(client));
  }
  return clients;
}

// Names are made unique within one direction only: an output and an input that are both called
// "Headset" keep that name, and is_output tells them apart.
std::vector<AudioHostDevice> host_devices(const std::vector<ListedDevice>& listed, bool is_output) {
  std::vector<std::string> descriptions;
  for (const auto& device : listed) descriptions.push_back(device.description);
  auto names = unique_device_names(descriptions);
  std::vector<AudioHostDevice> devices;
  for (std::size_t i = 0; i < listed.size(); ++i) devices.push_back(host_device(listed[i], names[i], is_output));
  return devices;
}

// Returns a copy, or none when the id is not listed. That happens when the server's default source
// is a monitor, since read_listing leaves monitors out of the inputs.
std::optional<AudioHostDevice> find_by_id(const std::vector<AudioHostDevice>& devices, const std::string& id) {
  for (const auto& device : devices)
    if (device.id == id) return device;
  return std::nullopt;
}

// ---- streams -------------------------------------------------------------------------------------

// Everything one stream's thread touches. It outlives the stream object when the stream is dropped
// from inside one of its own callbacks (the teardown then finishes on another thread).
class StreamCore {
 public:
  StreamCore(AudioHostStream::DataCallback on_data, AudioHostStream::ErrorCallback on_error, SampleFormat format)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), format_(format) {}
  // Also cleans up after an open that failed part-way, which is why the early returns in open
  // release nothing themselves.
  ~StreamCore() { teardown(); }

  // Builds the loop and the context, starts the loop's thread, then connects under the loop's
  // lock. On success the stream is connected but paused, and delivers nothing until it is started.
  std::expected<void, std::string> open(const PulseAudioOptions& options, const AudioHostDevice& device,
                                        const StreamConfig& config) {
    auto format = TRY(requested_format(config.sample_format));
    pa_sample_spec spec{format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    // The channel count is checked in its original width, because the cast above keeps only 8
    // bits: 258 channels would pass as 2.
    if (config.channels > PA_CHANNELS_MAX || !pa().sample_spec_valid(&spec))
      return std::unexpected(fmt::format("invalid stream configuration {}", describe_config(config)));
    // The size of one sample of one channel, 4 bytes for F32. readable divides by it, so it must
    // be set before data can arrive.
    sample_bytes_ = pa().sample_size(&spec);

    loop_ = pa().threaded_mainloop_new();
    if (!loop_) return std::unexpected(std::string("cannot create a PulseAudio main loop"));
    context_ = pa().context_new(pa().threaded_mainloop_get_api(loop_), options.client_name.c_str());
    if (!context_) return std::unexpected(std::string("cannot create a PulseAudio context"));
    // Set before the thread starts, so no change of state is missed and no lock is needed yet.
    pa().context_set_state_callback(context_, &StreamCore::context_changed, this);
    if (pa().threaded_mainloop_start(loop_) < 0) return std::unexpected(std::string("cannot start the capture thread"));

    // The loop's thread runs from here on and holds this lock while it works, so other threads may
    // touch the context and the stream only with it.
    pa().threaded_mainloop_lock(loop_);
    auto opened = connect_locked(options, device, spec);
    pa().threaded_mainloop_unlock(loop_);
    return opened;
  }

  // Pauses with true and starts with false, then waits for the server to confirm. It must not run
  // on the stream's own thread, which is the one that has to deliver the confirmation.
  std::expected<void, std::string> cork(bool paused) {
    pa().threaded_mainloop_lock(loop_);
    std::expected<void, std::string> result;
    if (!stream_ || pa().stream_get_state(stream_) != PA_STREAM_READY) {
      result = std::unexpected(std::string("the stream is no longer connected"));
    } else {
      // Lives on this stack frame and is written by the callback on the loop's thread; the lock,
      // given up only while waiting, keeps the two apart.
      struct Outcome {
        StreamCore* core;
        bool done = false;
        int success = 0;
      } outcome{this};
      pa_operation* operation = pa().stream_cork(
          stream_, paused ? 1 : 0,
          [](pa_stream*, int success, void* data) {
            auto& outcome = *static_cast<Outcome*>(data);
            outcome.done = true;
            outcome.success = success;
            pa().threaded_mainloop_signal(outcome.core->loop_, 0);
          },
          &outcome);
      if (!operation) {
        result = std::unexpected(context_error(context_));
      } else {
        // A lost connection ends the wait as well, so a caller does not sit out the five seconds
        // for an answer that cannot come.
        bool settled = wait_locked([&] { return outcome.done || !stream_usable(); });
        // An unanswered query must be cancelled before this function returns, or a late callback
        // would write into the outcome after it is gone.
        if (!outcome.done) pa().operation_cancel(operation);
        pa().operation_unref(operation);
        if (!settled)
          result = std::unexpected(std::string("the sound server did not answer in time"));
        else if (!outcome.done || !outcome.success)
          result = std::unexpected(context_error(context_));
      }
    }
    pa().threaded_mainloop_unlock(loop_);
    return result;
  }

  // Disconnects and stops the thread; afterwards no callback runs. Not from the stream's thread.
  void teardown() {
    // Without a loop there is nothing to undo: either open never got that far or the teardown has
    // already run.
    if (!loop_) return;
    pa().threaded_mainloop_lock(loop_);
    closing_ = true;
    if (stream_) {
      // The callbacks are taken off first, so the state changes caused by disconnecting do not
      // reach the owner as failures.
      pa().stream_set_read_callback(stream_, nullptr, nullptr);
      pa().stream_set_state_callback(stream_, nullptr, nullptr);
      pa().stream_disconnect(stream_);
      pa().stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa().context_set_state_callback(context_, nullptr, nullptr);
      pa().context_disconnect(context_);
      pa().context_unref(context_);
      context_ = nullptr;
    }
    pa().threaded_mainloop_unlock(loop_);
    // Stopping waits for the thread to end, and the thread needs the lock to get there, so the
    // lock has to be released first. Only then can the loop be freed.
    pa().threaded_mainloop_stop(loop_);
    pa().threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }

  bool on_own_thread() const { return loop_ && pa().threaded_mainloop_in_thread(loop_); }

  // From inside a callback: nothing more is delivered, even before the teardown has run.
  void close_from_callback() { closing_ = true; }

 private:
  // Connects in two steps, the context and then the stream, and waits after each. The caller holds
  // the loop's lock; the waits give it up so that the loop's thread can work.
  std::expected<void, std::string> connect_locked(const PulseAudioOptions& options, const AudioHostDevice& device,
                                                  const pa_sample_spec& spec) {
    const char* server = options.server.empty() ? nullptr : options.server.c_str();
    if (pa().context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return std::unexpected(context_error(context_));
    // Each change of state reaches context_changed, which signals the loop and has this condition
    // checked again.
    bool settled = wait_locked([&] {
      auto state = pa().context_get_state(context_);
      return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(std::string("the sound server did not answer in time"));
    if (pa().context_get_state(context_) != PA_CONTEXT_READY) return std::unexpected(context_error(context_));

    stream_ = pa().stream_new(context_, "Mirola capture", &spec, nullptr);
    if (!stream_) return std::unexpected(context_error(context_));
    // Both callbacks are in place before the stream connects, so its first change of state already
    // wakes the wait below.
    pa().stream_set_state_callback(stream_, &StreamCore::stream_changed, this);
    pa().stream_set_read_callback(stream_, &StreamCore::readable, this);
    pa_buffer_attr attributes{};
    // The largest 32-bit value leaves a field to the server. The three fields after this one
    // matter for playback only; fragsize sets how much a recording delivers at a time.
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    // For stereo F32 at 48000, 20 ms are 960 frames of 8 bytes, or 7680 bytes.
    attributes.fragsize = static_cast<std::uint32_t>(pa().usec_to_bytes(fragment_usec, &spec));
    // A device that goes away ends the stream instead of silently moving it to another device.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                PA_STREAM_DONT_MOVE);
    // For an output this is the name of its monitor. The stream begins corked, and the latency
    // flag asks the server to fit the device's own latency to the fragment size.
    if (pa().stream_connect_record(stream_, device.capture_source.c_str(), &attributes, flags) < 0)
      return std::unexpected(context_error(context_));
    settled = wait_locked([&] {
      auto state = pa().stream_get_state(stream_);
      return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) return std::unexpected(std::string("the sound server did not answer in time"));
    if (pa().stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(stream_failure_text());
    // Set last: a failure before this point is returned by open, one after it goes to the error
    // callback.
    ready_ = true;
    return {};
  }

  bool stream_usable() const {
    return stream_ && PA_STREAM_IS_GOOD(pa().stream_get_state(stream_)) &&
           PA_CONTEXT_IS_GOOD(pa().context_get_state(context_));
  }

  // Waits (the lock held) until `done` holds or the server has not answered in time.
  template <class Done>
  bool wait_locked(Done done) {
    struct Timer {
      StreamCore* core;
      bool expired = false;
    } timer{this};
    // Waiting on the threaded loop has no time limit of its own, so a timer event sets a flag and
    // wakes it. A wake-up can have other causes too, which is why the loop below checks both
    // conditions each time.
    pa_time_event* event = pa().context_rttime_new(
        context_, pa().rtclock_now() + answer_timeout_usec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
          auto& timer = *static_cast<Timer*>(data);
          timer.expired = true;
          pa().threaded_mainloop_signal(timer.core->loop_, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa().threaded_mainloop_wait(loop_);
    // Freed before this function returns, because the event points to the timer on this stack
    // frame.
    if (event) pa().threaded_mainloop_get_api(loop_)->time_free(event);
    // Asked once more, so an answer that came together with the expiry still counts.
    return done();
  }

  std::string stream_failure_text() const {
    // A lost connection and a lost device both end the stream; the error code and then the
    // context's state choose the text. The code is read once so that the choice and the text
    // agree.
    int code = pa().context_errno(context_);
    // The device was removed (or its module unloaded) while the stream ran or was being opened.
    if (code == PA_ERR_KILLED || code == PA_ERR_NOENTITY)
      return fmt::format("The requested device is no longer available ({})", pa().strerror(code));
    if (!PA_CONTEXT_IS_GOOD(pa().context_get_state(context_)))
      return fmt::format("Audio stream failed: the connection to the sound server ended ({})", pa().strerror(code));
    return fmt::format("Audio stream failed: {}", pa().strerror(code));
  }

  void report_failure() {
    // A lost connection can bring both the context and the stream here, but the owner hears of a
    // failure once. While closing nothing is reported, and before ready_ the error is the result
    // of open.
    if (closing_ || failure_reported_ || !ready_) return;
    failure_reported_ = true;
    if (on_error_) on_error_(stream_failure_text());
  }

  static void context_changed(pa_context* context, void* data) {
    auto* core = static_cast<StreamCore*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa().context_get_state(context))) core->report_failure();
    // Sent for good states too, since wait_locked waits for progress as well as for failure.
    pa().threaded_mainloop_signal(core->loop_, 0);
  }

  static void stream_changed(pa_stream* stream, void* data) {
    auto* core = static_cast<StreamCore*>(data);
    if (!PA_STREAM_IS_GOOD(pa().stream_get_state(stream))) core->report_failure();
    pa().threaded_mainloop_signal(core->loop_, 0);
  }

  static void readable(pa_stream* stream, std::size_t, void* data) {
    auto* core = static_cast<StreamCore*>(data);
    // Several fragments may be waiting, so they are all taken in one call. The flag is checked
    // each round because the data callback may have dropped the stream.
    while (!core->closing_ && pa().stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t length = 0;
      if (pa().stream_peek(stream, &bytes, &length) < 0) {
        core->report_failure();
        return;
      }
      // A length of 0 means the buffer is empty, and then there is no fragment to drop. A hole
      // also has no bytes, but its length is above 0.
      if (length == 0) return;
      // A hole is time the server has no samples for (they were lost while this stream was not
      // read, on a busy machine): it is delivered as silence, so the recording keeps its length.
      if (!bytes) {
        core->hole_.assign(length, 0);
        bytes = core->hole_.data();
      }
      if (core->on_data_) {
        // An exception must not travel through the C library that called this function. It is
        // reported as a text and the stream goes on with the next fragment.
        try {
          // The count covers all channels together: 7680 bytes of stereo F32 are 1920 samples,
          // which is 960 frames.
          core->on_data_(SampleBuffer{core->format_, bytes, length / core->sample_bytes_});
        } catch (const std::exception& error) {
          if (core->on_error_ && !core->closing_) core->on_error_(fmt::format("Audio callback failed: {}", error.what()));
        } catch (...) {
          if (core->on_error_ && !core->closing_) core->on_error_("Audio callback failed");
        }
      }
      if (!core->stream_) return;
      // Hands back the fragment that peek showed; without this the next peek would show the same
      // one again. It comes after the callback because the bytes belong to that fragment.
      pa().stream_drop(stream);
    }
  }

  AudioHostStream::DataCallback on_data_;
  AudioHostStream::ErrorCallback on_error_;
  std::vector<std::uint8_t> hole_;  // the zeros a hole is delivered as
  SampleFormat format_;
  std::size_t sample_bytes_ = 1;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // These three flags change with the loop's lock held or inside a callback, which the loop runs
  // under the same lock, so plain bools are enough.
  bool ready_ = false;
  bool closing_ = false;
  bool failure_reported_ = false;
};

// The handle given to the caller. It owns the core and decides on which thread the core is
// destroyed.
class PulseStream final : public AudioHostStream {
 public:
  explicit PulseStream(std::unique_ptr<StreamCore> core) : core_(std::move(core)) {}
  ~PulseStream() override {
    if (!core_) return;
    if (core_->on_own_thread()) {
      // Dropped by one of its own callbacks: that callback is still running on the thread the
      // teardown must stop, so another thread finishes it once the callback has returned.
      core_->close_from_callback();
      // The running callback is itself stored in the core, so the core must not be destroyed here.
      // Its teardown on the new thread first waits for the lock, which the loop holds until the
      // callback has returned.
      std::thread([core = std::move(core_)]() mutable { core.reset(); }).detach();
      return;
    }
    core_.reset();
  }
  // The first start releases the cork the stream was created with; later ones resume after a
  // pause.
  std::expected<void, std::string> start() override { return core_->cork(false); }
  std::expected<void, std::string> pause() override { return core_->cork(true); }

 private:
  std::unique_ptr<StreamCore> core_;
};

class PulseAudioHost final : public AudioHost {
 public:
  explicit PulseAudioHost(PulseAudioOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "PulseAudio"; }

  std::expected<AudioHostDevices, std::string> devices() override {
    // An error from this call ends the listing before anything below goes through pa().
    TRY(pulse_functions());
    auto listing = TRY(read_listing(options_));
    AudioHostDevices devices;
    devices.outputs = host_devices(listing.sinks, true);
    devices.inputs = host_devices(listing.sources, false);
    // Looked up in the finished lists, so a default device carries the same unique name as its
    // entry there. A default that is not listed stays empty.
    devices.default_output = find_by_id(devices.outputs, listing.default_sink);
    devices.default_input = find_by_id(devices.inputs, listing.default_source);
    return devices;
  }

  std::expected<std::unique_ptr<AudioHostStream>, std::string> build_input_stream(
      const AudioHostDevice& device, const StreamConfig& config, AudioHostStream::DataCallback on_data,
      AudioHostStream::ErrorCallback on_error) override {
    TRY(pulse_functions());
    // The format given here labels the buffers in the data callback, and open requests the same
    // one from the server, so both come from the same config.
    auto core = std::make_unique<StreamCore>(std::move(on_data), std::move(on_error), config.sample_format);
    // When this fails the core is destroyed on the way out, which disconnects whatever was already
    // open. The callbacks have not been told anything then; the caller gets the error as the
    // result.
    TRY(core->open(options_, device, config));
    return std::make_unique<PulseStream>(std::move(core));
  }

  std::expected<std::vector<CaptureClient>, std::string> capture_clients() override {
    TRY(pulse_functions());
    return read_capture_clients(options_);
  }

 private:
  PulseAudioOptions options_;
};

}  // namespace

std::unique_ptr<AudioHost> make_pulse_audio_host(PulseAudioOptions options) {
  return std::make_unique<PulseAudioHost>(std::move(options));
}

}  // namespace tovrinax::platform
