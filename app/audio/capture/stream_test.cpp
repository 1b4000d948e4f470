/*
 * Checks capture streams at three depths: sample conversion and context set-up called directly,
 * the whole path on a fake host where the test itself delivers buffers and errors, and a sound
 * daemon run for the test with audio played into its speakers. RecordingSink receives what the
 * opened streams deliver. It keeps the raw buffers and errors and also does the pipeline's
 * downmixing and resampling, so the daemon tests can judge mono audio at 48 kHz.
 */
#include "audio/capture/stream.hpp"

#include "testing/fake_audio_host.hpp"
#include "testing/pulse_daemon.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

namespace tovrinax::audio {
namespace {

using namespace std::chrono_literals;
using platform::SampleBuffer;
using platform::SampleFormat;
using platform::StreamConfig;

// The samples are taken by value and live through the call, as the buffer only points to them.
template <class T>
std::vector<float> convert(std::vector<T> samples, SampleFormat format) {
  return samples_to_float(SampleBuffer{format, samples.data(), samples.size()});
}

TEST(SamplesToFloat, divides_by_the_largest_positive_value_or_two_to_the_31) {
  EXPECT_EQ(convert<std::int16_t>({32767, -32768, 0}, SampleFormat::I16), (std::vector<float>{1.0f, -32768.0f / 32767.0f, 0.0f}));
  EXPECT_NEAR(convert<std::int16_t>({-32768}, SampleFormat::I16)[0], -1.0000305f, 1e-7);
  EXPECT_EQ(convert<std::int8_t>({127}, SampleFormat::I8)[0], 1.0f);
  EXPECT_NEAR(convert<std::int8_t>({-128}, SampleFormat::I8)[0], -1.0078740f, 1e-7);
  EXPECT_EQ(convert<std::int32_t>({1 << 30, std::numeric_limits<std::int32_t>::min()}, SampleFormat::I32),
            (std::vector<float>{0.5f, -1.0f}));
  EXPECT_EQ(convert<float>({0.25f, -2.0f}, SampleFormat::F32), (std::vector<float>{0.25f, -2.0f}));
}

// What a capture sink sees, on the stream's thread.
struct RecordingSink : CaptureSink {
  std::mutex mutex;
  std::vector<std::vector<float>> buffers;
  std::vector<std::string> errors;
  // A test sets stopped once the stop has returned; calls_after_stop then counts callbacks that
  // should no longer run. Both are atomic because they are used outside the mutex, possibly from
  // two threads.
  std::atomic<bool> stopped{false};
  std::atomic<int> calls_after_stop{0};
  // Mono 48 kHz output of the context's resampler, as the pipeline would make it.
  std::vector<float> pipeline_audio;

  void process_captured_buffer(CaptureContext& context, std::span<const float> samples) override {
    if (stopped) ++calls_after_stop;
    std::lock_guard lock(mutex);
    buffers.emplace_back(samples.begin(), samples.end());
    auto mono = downmix_to_mono(samples, context.channels);
    if (!context.needs_resampling) {
      pipeline_audio.insert(pipeline_audio.end(), mono.begin(), mono.end());
      return;
    }
    std::lock_guard input_lock(context.resampler_input.mutex);
    std::lock_guard resampler_lock(context.resampler.mutex);
    auto& input = context.resampler_input.value;
    input.insert(input.end(), mono.begin(), mono.end());
    // Only whole chunks are resampled: with 700 samples waiting, 512 are used and 188 stay for the
    // next buffer. What is left at the end of a recording is not flushed.
    while (input.size() >= context.resampler_chunk_frames) {
      auto out = context.resampler.value->process(std::span(input).first(context.resampler_chunk_frames));
      // Erased after process, because the span handed to it points into input.
      input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(context.resampler_chunk_frames));
      if (out) pipeline_audio.insert(pipeline_audio.end(), out->begin(), out->end());
    }
  }
  void handle_stream_error(CaptureContext& context, const std::string& error) override {
    std::lock_guard lock(mutex);
    errors.push_back(context.device->name + ": " + error);
  }
};

std::shared_ptr<const AudioDevice> shared_device(std::string name, AudioDeviceType type) {
  return std::make_shared<const AudioDevice>(AudioDevice{std::move(name), std::nullopt, type, false});
}

TEST(OpenDeviceStream, prepares_resampling_and_microphone_processing_as_needed) {
  auto sink = std::make_shared<RecordingSink>();
  auto mic = open_device_stream(shared_device("Mic", AudioDeviceType::Input), sink, {.sample_rate = 48000, .channels = 1},
                                DeviceType::Microphone);
  EXPECT_FALSE(mic->needs_resampling);
  EXPECT_FALSE(mic->resampler.value);
  EXPECT_TRUE(mic->high_pass.value);
  EXPECT_TRUE(mic->normalizer.value);
  EXPECT_EQ(mic->chunk_counter, 0u);

  auto system = open_device_stream(shared_device("Speakers", AudioDeviceType::Output), sink,
                                   {.sample_rate = 44100, .channels = 2}, DeviceType::System);
  EXPECT_TRUE(system->needs_resampling);
  ASSERT_TRUE(system->resampler.value);
  EXPECT_EQ(system->resampler.value->quality().sinc_len, 256u);
  EXPECT_EQ(system->resampler_chunk_frames, 512u);
  EXPECT_FALSE(system->high_pass.value);
  EXPECT_FALSE(system->normalizer.value);
  EXPECT_GE(system->resampler_input.value.capacity(), 1024u);
}

class CaptureStreamsWithFakeHost : public ::testing::Test {
 protected:
  // The mic's 16000 Hz I16 needs conversion and resampling, the speakers' 48000 Hz F32 neither, so
  // the two streams cover both branches of the data callback.
  void SetUp() override {
    auto speakers = testing::fake_device("Speakers", true, {48000, 2, SampleFormat::F32});
    auto mic = testing::fake_device("Mic", false, {16000, 1, SampleFormat::I16});
    host.set_devices({.outputs = {speakers}, .inputs = {mic}, .default_input = mic, .default_output = speakers});
  }
  testing::FakeAudioHost host;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(CaptureStreamsWithFakeHost, hands_converted_buffers_and_errors_to_the_sink_until_stopped) {
  AudioStreamManager manager;
  auto mic = create_capture_streams(host, shared_device("Mic", AudioDeviceType::Input), sink, DeviceType::Microphone);
  ASSERT_TRUE(mic) << mic.error();
  manager.microphone = std::move(*mic);
  auto system = create_capture_streams(host, shared_device("Speakers", AudioDeviceType::Output), sink, DeviceType::System);
  ASSERT_TRUE(system) << system.error();
  manager.system_audio = std::move(*system);

  std::vector<std::int16_t> pcm{16384, -32767};
  // The answer is 1 while the stream is open and 0 below once it is stopped. The sink's lists are
  // read without its lock, so the callbacks must be over when deliver returns.
  EXPECT_EQ(host.deliver("Mic", SampleBuffer{SampleFormat::I16, pcm.data(), pcm.size()}), 1);
  std::vector<float> floats{0.5f, -0.5f};
  EXPECT_EQ(host.deliver("Speakers", SampleBuffer{SampleFormat::F32, floats.data(), floats.size()}), 1);
  host.report_error("Mic", "device disconnected");
  ASSERT_EQ(sink->buffers.size(), 2u);
  // 16384 / 32767 ≈ 0.50002, and -32767 becomes exactly -1.
  EXPECT_EQ(sink->buffers[0], (std::vector<float>{16384.0f / 32767.0f, -1.0f}));
  EXPECT_EQ(sink->buffers[1], floats);
  EXPECT_EQ(sink->errors, (std::vector<std::string>{"Mic: device disconnected"}));

  host.fail_pause("pause refused");  // the stream is dropped all the same
  ASSERT_TRUE(stop_all_audio_streams(manager));
  EXPECT_FALSE(manager.microphone);
  EXPECT_FALSE(manager.system_audio);
  EXPECT_EQ(host.open_streams(), 0u);
  EXPECT_EQ(host.deliver("Mic", SampleBuffer{SampleFormat::I16, pcm.data(), pcm.size()}), 0);
  EXPECT_TRUE(stop_all_audio_streams(manager));  // a second stop is harmless
}

TEST_F(CaptureStreamsWithFakeHost, fails_without_building_anything_when_the_device_or_format_is_unusable) {
  // U16 is not among the four accepted formats, so the failure comes after the lookup but before a
  // host stream is built.
  auto odd = testing::fake_device("Odd Mic", false, {48000, 1, SampleFormat::U16});
  host.set_devices({.inputs = {odd}});
  auto opened = create_capture_streams(host, shared_device("Odd Mic", AudioDeviceType::Input), sink, DeviceType::Microphone);
  EXPECT_EQ(opened.error(), "Unsupported sample format: U16");
  EXPECT_EQ(create_capture_streams(host, shared_device("Nothing", AudioDeviceType::Input), sink, DeviceType::Microphone)
                .error(),
            "Device not found or no compatible configuration available: Nothing");
  host.set_devices({.inputs = {testing::fake_device("Mic", false)}});
  // Here the stream is built and only its start fails; the count below shows that it was dropped
  // again.
  host.fail_start("device busy");
  EXPECT_EQ(create_capture_streams(host, shared_device("Mic", AudioDeviceType::Input), sink, DeviceType::Microphone)
                .error(),
            "device busy");
  EXPECT_EQ(host.open_streams(), 0u);
}

// The pipeline's view of a system-audio stream on the test daemon's speakers (44.1 kHz).
struct SpeakerCapture {
  // The order matters: the host is given the daemon's server, so the daemon is built before it
  // and, in reverse, destroyed after it.
  testing::PulseDaemon daemon{44100};
  std::shared_ptr<platform::AudioHost> host = platform::make_pulse_audio_host({.server = daemon.server()});
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

  // Plays `samples` (mono, 44.1 kHz) while a system-audio stream records; answers the 48 kHz audio.
  std::vector<float> record_while_playing(const std::vector<std::int16_t>& samples) {
    auto stream = create_capture_streams(*host, shared_device("Test Speakers", AudioDeviceType::Output), sink,
                                         DeviceType::System);
    // ASSERT_TRUE returns without a value and cannot be used in a function that has a result,
    // hence the expectation and the early return.
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return {};
    // Capture starts before the playback so that the beginning of the tone is not missed, and
    // stops once play has returned.
    EXPECT_EQ(daemon.play(samples, 44100), 0);
    stop_audio_stream(std::move(*stream));
    sink->stopped = true;
    std::lock_guard lock(sink->mutex);
    return sink->pipeline_audio;
  }
};

// 10 ms windows at 48 kHz whose RMS shows a tone, counted in samples.
std::size_t tone_samples(const std::vector<float>& audio) {
  std::size_t loud = 0;
  for (std::size_t at = 0; at + 480 <= audio.size(); at += 480) {
    double sum = 0;
    for (std::size_t i = at; i < at + 480; ++i) sum += double(audio[i]) * audio[i];
    // A sine of amplitude 0.5 has an RMS of about 0.354, well above 0.1. Windows only partly
    // filled by the tone may fall either way.
    if (std::sqrt(sum / 480) > 0.1) loud += 480;
  }
  return loud;
}

TEST(SystemAudioStream, captures_a_tone_played_into_the_speakers_at_48_khz) {
  SpeakerCapture capture;
  // 88200 samples at 44100 Hz last two seconds. The tolerance of 2400 samples below is five
  // windows, or 50 ms, which leaves room for the edges of the tone.
  auto audio = capture.record_while_playing(testing::tone_s16(1000, 0.5, 44100, 2 * 44100));
  // Two seconds of tone reach the pipeline as about 96,000 samples at 48 kHz.
  EXPECT_NEAR(double(tone_samples(audio)), 96000.0, 2400.0);
  // The recording may also hold silence around the tone. An RMS above 0.2 needs the tone to fill
  // about a third of it: (0.2 / 0.354)² ≈ 0.32.
  double sum = 0;
  for (float s : audio) sum += double(s) * s;
  EXPECT_GT(std::sqrt(sum / audio.size()), 0.2);
  // Gives a stray callback time to show up before the count is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture.sink->calls_after_stop, 0);
}

TEST(SystemAudioStream, captures_silence_as_silence) {
  SpeakerCapture capture;
  auto audio = capture.record_while_playing(std::vector<std::int16_t>(2 * 44100, 0));
  // More than one of the two seconds must have arrived, so that silence is judged on a real
  // recording and not on a nearly empty one.
  ASSERT_GT(audio.size(), 48000u);
  double sum = 0;
  for (float s : audio) sum += double(s) * s;
  EXPECT_LT(std::sqrt(sum / audio.size()), 0.001);
}

}  // namespace
}  // namespace tovrinax::audio
