/*
 * Drives the shared recording state through its public functions and checks what callers see:
 * errors, pauses, clocks, device ownership and the hand-over of buffers. Most cases start from a
 * new state, often with a real channel attached and its receiving end kept in hand, so that a stop
 * shows up as a closed channel. The error cases feed errors in until the recording ends and look
 * at the state at that very moment, from inside a callback or a device's deleter. The clock cases
 * really sleep, so their limits leave room for a slow machine. One case compares the error texts
 * with the pages' source file on disk.
 */
#include "audio/pipeline/recording_state.hpp"
#include "testing/headless_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace tovrinax::audio {
namespace {

using namespace std::chrono_literals;

// 480 samples at 48000 per second make 10 ms of audio. The value fills the whole buffer, so one
// sample is enough to recognise which buffer arrived.
CapturedAudio buffer(float value = 0.5f) { return CapturedAudio{std::vector<float>(480, value), 0.0, 0, 48000}; }

// A recording under way together with the receiving end of its channel. The member order matters:
// `pipeline` is initialised by `start()`, which already uses `state`, so `state` must be declared
// first. Keeping the receiver here keeps the channel open for as long as the fixture lives.
struct RecordingWithPipeline {
  std::shared_ptr<RecordingState> state = new_recording_state();
  Receiver<CapturedAudio> pipeline;

  RecordingWithPipeline() : pipeline(start()) {}
  Receiver<CapturedAudio> start() {
    auto [sender, receiver] = make_channel<CapturedAudio>();
    set_pipeline_sender(*state, std::move(sender));
    mark_recording_started(*state);
    // `receiver` is a structured binding, which a return statement does not move by itself, so the
    // move has to be written out.
    return std::move(receiver);
  }
};

TEST(RecordingState, the_tenth_recoverable_error_stops_the_recording_and_still_reaches_the_callback) {
  RecordingWithPipeline recording;
  std::vector<std::pair<AudioErrorKind, bool>> seen;  // kind, still recording when reported
  // Reading `is_recording` inside the callback records the order of events: false for the tenth
  // error means the stop came before the callback was told.
  set_audio_error_callback(*recording.state, [&](AudioErrorKind kind) {
    seen.emplace_back(kind, recording.state->is_recording.load());
  });
  for (int i = 0; i < 9; ++i) report_audio_error(*recording.state, AudioErrorKind::StreamFailed);
  EXPECT_TRUE(recording.state->is_recording);
  EXPECT_FALSE(had_fatal_audio_error(*recording.state));
  // A different kind from the nine before it: recoverable errors are counted together, not per
  // kind.
  report_audio_error(*recording.state, AudioErrorKind::BufferOverflow);
  EXPECT_FALSE(recording.state->is_recording);
  ASSERT_EQ(seen.size(), 10u);
  EXPECT_EQ(seen.back(), std::pair(AudioErrorKind::BufferOverflow, false));
  // Index 8 is the ninth error, the last one reported while the recording still ran.
  EXPECT_EQ(seen[8], std::pair(AudioErrorKind::StreamFailed, true));
  // An empty result could also mean that the second ran out; `closed()` on the next line tells the
  // two apart.
  EXPECT_FALSE(recording.pipeline.recv_for(1s));  // stopping closed the channel
  EXPECT_TRUE(recording.pipeline.closed());
}

// Whoever sees the recording stopped by an audio error (the device-events round that ends it and
// tells the pages why) finds that error as its last, never the one before it or none: the source
// devices are let go with the stop, and what the recording's last error is at that moment is its
// cause.
TEST(RecordingState, a_recording_stopped_by_an_error_already_names_it_as_its_last) {
  // In both cases the ending error differs from what was there before it, so a value stored too
  // late would show: none in the first case, StreamFailed in the second, where DeviceDisconnected
  // is the tenth recoverable error.
  const std::pair<std::vector<AudioErrorKind>, AudioErrorKind> cases[] = {
      {{}, AudioErrorKind::PermissionDenied},
      {std::vector<AudioErrorKind>(9, AudioErrorKind::StreamFailed), AudioErrorKind::DeviceDisconnected},
  };
  for (const auto& [before, ending] : cases) {
    SCOPED_TRACE(audio_error_name(ending));
    RecordingWithPipeline recording;
    // The outer optional tells whether the device was let go at all, the inner one is the last
    // error at that moment, which may itself be none.
    std::optional<std::optional<AudioErrorKind>> last_when_stopped;
    auto& state = *recording.state;
    // The state gets the only reference to this device, so the deleter runs exactly when the stop
    // drops it. The deleter takes `last_error_mutex`, so the stop must not hold that mutex while
    // it releases the devices, or the thread would lock it twice.
    set_source_device(state, DeviceType::Microphone,
                      std::shared_ptr<const AudioDevice>(new AudioDevice{"Headset"}, [&](const AudioDevice* device) {
                        std::lock_guard lock(state.last_error_mutex);
                        last_when_stopped = state.last_error;
                        delete device;
                      }));
    for (auto kind : before) report_audio_error(state, kind);
    // After the earlier errors, nine at most, the device must still be held; otherwise the value
    // checked below would come from too early a moment.
    ASSERT_FALSE(last_when_stopped);
    report_audio_error(state, ending);
    EXPECT_FALSE(state.is_recording);
    ASSERT_TRUE(last_when_stopped);
    EXPECT_EQ(*last_when_stopped, std::optional(ending));
  }
}

// A sound server away with every source: each whole minute is one stream error the pages hear
// of, asked again and again by the reconnect rounds without counting a minute twice, and a server
// that stays away ends the recording by the ten-error rule; one that comes back starts over.
TEST(RecordingState, a_sound_server_away_is_reported_each_minute_and_ends_the_recording_at_last) {
  RecordingWithPipeline recording;
  std::size_t told = 0;
  set_audio_error_callback(*recording.state, [&](AudioErrorKind kind) {
    EXPECT_EQ(kind, AudioErrorKind::StreamFailed);
    ++told;
  });
  // Counts toward the ten as well, so nine whole minutes away are enough to end this recording.
  report_audio_error(*recording.state, AudioErrorKind::StreamFailed);  // the stream that ended with it
  for (double away : {2.0, 30.0, 59.9}) EXPECT_FALSE(note_sound_server_away(*recording.state, away));
  EXPECT_EQ(told, 1u);
  // 60, 61 and 119 seconds all lie within one whole minute away, so only the first of these calls
  // reports, and the count goes from 1 to 2.
  for (double away : {60.0, 61.0, 119.0}) EXPECT_FALSE(note_sound_server_away(*recording.state, away));
  EXPECT_EQ(told, 2u);
  // Only the minutes start over; the two errors counted so far stay, as the total at the end
  // shows.
  sound_server_back(*recording.state);  // back, and away again later
  EXPECT_FALSE(note_sound_server_away(*recording.state, 59.0));
  EXPECT_EQ(told, 2u);
  // 421 seconds hold seven whole minutes, none reported since the server came back, so this single
  // call reports all seven: 2 + 7 = 9, one short of the limit.
  EXPECT_FALSE(note_sound_server_away(*recording.state, 7 * 60.0 + 1));
  EXPECT_EQ(told, 9u);
  EXPECT_TRUE(recording.state->is_recording);
  // The eighth minute is the tenth error, and the call that causes the stop already returns true.
  EXPECT_TRUE(note_sound_server_away(*recording.state, 8 * 60.0));
  EXPECT_FALSE(recording.state->is_recording);
  EXPECT_EQ(told, 10u);
  EXPECT_TRUE(note_sound_server_away(*recording.state, 20 * 60.0)) << "a stopped recording stays stopped";
  EXPECT_EQ(told, 10u);
}

TEST(RecordingState, a_non_recoverable_error_stops_at_once_and_counts_as_fatal_until_a_recoverable_one) {
  RecordingWithPipeline recording;
  EXPECT_FALSE(had_fatal_audio_error(*recording.state));
  report_audio_error(*recording.state, AudioErrorKind::PermissionDenied);
  EXPECT_FALSE(recording.state->is_recording);
  EXPECT_TRUE(had_fatal_audio_error(*recording.state));
  // The stop took the sender out of the state, so the answer is `not_ready`, although the receiver
  // is still alive in the fixture.
  EXPECT_EQ(send_captured_audio(*recording.state, buffer()).error(), SendAudioError::not_ready);
  // Whether an error was fatal is judged by the last one, so a recoverable error arriving late
  // hides the fatal one before it.
  report_audio_error(*recording.state, AudioErrorKind::DeviceDisconnected);  // counted after the stop too
  EXPECT_FALSE(had_fatal_audio_error(*recording.state));
  EXPECT_EQ(recording.state->total_errors, 2u);
  // A new start clears both the counts and the last error.
  mark_recording_started(*recording.state);
  EXPECT_EQ(recording.state->total_errors, 0u);
  EXPECT_FALSE(had_fatal_audio_error(*recording.state));
}

// The table is written by hand and the loop sees only its rows, so a new kind needs a row here to
// be checked.
TEST(RecordingState, every_kind_has_its_name_text_and_recoverability) {
  struct Case {
    AudioErrorKind kind;
    std::string_view name, text;
    bool recoverable;
  } cases[] = {
      {AudioErrorKind::DeviceDisconnected, "DeviceDisconnected", "Audio device was disconnected", true},
      {AudioErrorKind::StreamFailed, "StreamFailed", "Audio stream encountered an error", true},
      {AudioErrorKind::ProcessingFailed, "ProcessingFailed", "Audio processing failed", true},
      {AudioErrorKind::TranscriptionFailed, "TranscriptionFailed", "Speech transcription failed", true},
      {AudioErrorKind::ChannelClosed, "ChannelClosed", "Audio channel was closed unexpectedly", false},
      {AudioErrorKind::InitializationFailed, "InitializationFailed", "Failed to initialize audio system", false},
      {AudioErrorKind::ConfigurationError, "ConfigurationError", "Audio configuration error", false},
      {AudioErrorKind::PermissionDenied, "PermissionDenied", "Microphone permission denied", false},
      {AudioErrorKind::BufferOverflow, "BufferOverflow", "Audio buffer overflow", true},
      {AudioErrorKind::SampleRateUnsupported, "SampleRateUnsupported", "Audio sample rate not supported", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(audio_error_name(c.kind), c.name);
    EXPECT_EQ(audio_error_text(c.kind), c.text);
    EXPECT_EQ(is_recoverable(c.kind), c.recoverable) << c.name;
  }
}

// The pages word the event's texts by their own table (`ui/src/lib/audioErrors.ts`): a text added
// on one side only would reach the user in English, or never be worded.
TEST(RecordingState, the_pages_word_every_recording_error_text_and_no_other) {
  // Read from the source tree, so the pages need not be built; moving or renaming that file breaks
  // this case.
  std::ifstream table(std::string(TOVRINAX_SOURCE_DIR) + "/ui/src/lib/audioErrors.ts");
  ASSERT_TRUE(table);
  std::set<std::string> worded;
  for (std::string line; std::getline(table, line);) {
    // "  'Audio buffer overflow': 'audioError.bufferOverflow',"
    auto start = line.find_first_not_of(' ');
    // Skips blank lines and whatever does not open with a single quote, such as imports, braces
    // and comments.
    if (start == std::string::npos || line[start] != '\'') continue;
    auto end = line.find('\'', start + 1);
    // The key ends at the next single quote, so an entry must stand on one line and its text must
    // hold no apostrophe. In the example above, the quotes are at 2 and 24, which leaves the 21
    // characters of "Audio buffer overflow".
    if (end == std::string::npos || !std::string_view(line).substr(end + 1).starts_with(": 'audioError.")) continue;
    worded.insert(line.substr(start + 1, end - start - 1));
  }
  // Sets, so order plays no part and a text missing on either side makes them differ.
  std::set<std::string> sent;
  for (auto text : audio_error_texts()) sent.insert(std::string(text));
  EXPECT_EQ(worded, sent);
}

// Each refusal has its own text, and the valid call that follows still succeeds, which shows that
// the refused one left the state alone.
TEST(RecordingState, pausing_and_resuming_in_the_wrong_state_changes_nothing) {
  auto state = new_recording_state();
  EXPECT_EQ(pause_recording_state(*state).error(), "Cannot pause when not recording");
  EXPECT_EQ(resume_recording_state(*state).error(), "Cannot resume when not recording");
  mark_recording_started(*state);
  EXPECT_EQ(resume_recording_state(*state).error(), "Recording is not paused");
  ASSERT_TRUE(pause_recording_state(*state));
  EXPECT_EQ(pause_recording_state(*state).error(), "Recording is already paused");
  ASSERT_TRUE(resume_recording_state(*state));
  mark_recording_stopped(*state);
  EXPECT_EQ(pause_recording_state(*state).error(), "Cannot pause when not recording");
}

TEST(RecordingState, audio_of_a_pause_is_dropped_and_the_rest_reaches_the_pipeline_in_order) {
  RecordingWithPipeline recording;
  ASSERT_TRUE(send_captured_audio(*recording.state, buffer(0.1f)));
  ASSERT_TRUE(pause_recording_state(*recording.state));
  ASSERT_TRUE(send_captured_audio(*recording.state, buffer(0.2f)));  // accepted, never recorded
  ASSERT_TRUE(resume_recording_state(*recording.state));
  ASSERT_TRUE(send_captured_audio(*recording.state, buffer(0.3f)));
  // Two, not three: the buffer of the pause returned success to its sender but is not counted as
  // sent.
  EXPECT_EQ(audio_chunk_stats(*recording.state).chunks_sent, 2u);
  EXPECT_TRUE(audio_chunk_stats(*recording.state).last_chunk_time);
  // Exact comparison of floats is fine here, as the samples pass through the channel without
  // arithmetic.
  EXPECT_EQ(recording.pipeline.try_recv()->samples[0], 0.1f);
  EXPECT_EQ(recording.pipeline.try_recv()->samples[0], 0.3f);
  EXPECT_FALSE(recording.pipeline.try_recv());
}

TEST(RecordingState, a_pipeline_that_is_gone_fails_the_hand_over_without_counting_it) {
  auto state = new_recording_state();
  EXPECT_EQ(send_captured_audio(*state, buffer()).error(), SendAudioError::not_ready);
  {
    // The receiver dies at the end of this block while the state keeps the sender, which gives
    // `receiver_gone` instead of the `not_ready` above.
    auto [sender, receiver] = make_channel<CapturedAudio>();
    set_pipeline_sender(*state, std::move(sender));
  }
  mark_recording_started(*state);
  EXPECT_EQ(send_captured_audio(*state, buffer()).error(), SendAudioError::receiver_gone);
  EXPECT_EQ(audio_chunk_stats(*state).chunks_sent, 0u);
}

TEST(RecordingState, a_pause_holds_the_active_time_while_the_elapsed_time_runs_on) {
  auto state = new_recording_state();
  EXPECT_EQ(recording_elapsed_seconds(*state), std::nullopt);
  EXPECT_EQ(active_recording_seconds(*state), std::nullopt);
  EXPECT_EQ(total_pause_seconds(*state), 0.0);
  mark_recording_started(*state);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(pause_recording_state(*state));
  // Taken right after the pause began, as the value at which the active time must stay, during the
  // pause and just after the resume.
  double active_at_pause = active_recording_seconds(*state).value();
  double elapsed_at_pause = recording_elapsed_seconds(*state).value();
  std::this_thread::sleep_for(60ms);
  EXPECT_NEAR(active_recording_seconds(*state).value(), active_at_pause, 0.01);
  // The sleep is 60 ms and the check asks for 50, so small differences between the readings do not
  // matter.
  EXPECT_GE(recording_elapsed_seconds(*state).value(), elapsed_at_pause + 0.05);
  EXPECT_GE(current_pause_seconds(*state).value(), 0.05);
  ASSERT_TRUE(resume_recording_state(*state));
  EXPECT_EQ(current_pause_seconds(*state), std::nullopt);
  // Resuming moves the running pause into the total, which is why the current pause is gone and
  // the active time does not jump.
  EXPECT_GE(total_pause_seconds(*state), 0.05);
  EXPECT_NEAR(active_recording_seconds(*state).value(), active_at_pause, 0.01);

  reset_recording_state(*state);
  EXPECT_EQ(recording_elapsed_seconds(*state), std::nullopt);
  EXPECT_EQ(total_pause_seconds(*state), 0.0);
}

// A stop ends the recorded time: a pause still running counts as paused, and the time after the
// stop (the wait for transcription, the save) is not recorded time either. A second stop, as when an
// audio error stopped the recording before the user did, keeps the time of the first.
TEST(RecordingState, the_recorded_time_stands_still_from_the_stop_and_leaves_out_a_running_pause) {
  struct Case {
    const char* name;
    bool paused_at_stop;
    bool stopped_twice;
  } cases[] = {{"running", false, false}, {"paused", true, false}, {"paused, stopped twice", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); };
    auto state = new_recording_state();
    mark_recording_started(*state);
    std::this_thread::sleep_for(50ms);
    auto before_recorded = Clock::now();
    double recorded = active_recording_seconds(*state).value();
    // What may count as recorded after the look: the test's own steps up to the pause or the stop,
    // which a busy machine can stretch past the usual allowance.
    double recordable = 0;
    Clock::time_point before_pause{};
    if (c.paused_at_stop) {
      // Taken before the pause begins, and the span is read after the stop, so `pause_span` can
      // only be longer than the real pause and serves as an upper limit.
      before_pause = Clock::now();
      ASSERT_TRUE(pause_recording_state(*state));
      // Read after the pause call returns, so it covers all the time that could still have been
      // recorded since the look at the clock.
      recordable = seconds_since(before_recorded);
      std::this_thread::sleep_for(300ms);
    }
    mark_recording_stopped(*state);
    if (!c.paused_at_stop) recordable = seconds_since(before_recorded);
    double pause_span = c.paused_at_stop ? seconds_since(before_pause) : 0;
    EXPECT_FALSE(state->is_paused.load());
    EXPECT_EQ(current_pause_seconds(*state), std::nullopt);
    double at_stop = active_recording_seconds(*state).value();
    EXPECT_GE(at_stop, recorded);
    // With about 0.05 s recorded, the limit is normally near 0.20 s; had the 300 ms pause been
    // counted as recorded, the value would be at least 0.35 s.
    EXPECT_LT(at_stop, recorded + std::max(0.15, recordable + 0.001));
    if (c.paused_at_stop) {
      EXPECT_GE(total_pause_seconds(*state), 0.3);
    }
    std::this_thread::sleep_for(200ms);
    if (c.stopped_twice) mark_recording_stopped(*state);
    // Exact equality holds only because the time is reckoned from the stored moment of the stop,
    // not from now.
    EXPECT_EQ(active_recording_seconds(*state).value(), at_stop);
    if (c.paused_at_stop) {
      // Counted twice, the pause would come to 0.6 s or more; running on to the second stop, to at
      // least 0.5 s.
      EXPECT_LT(total_pause_seconds(*state), std::max(0.5, pause_span + 0.001));  // the pause was counted once
    }
    EXPECT_EQ(pause_recording_state(*state).error(), "Cannot pause when not recording");
  }
}

TEST(RecordingState, stopping_drops_the_devices_and_reset_releases_the_callback) {
  auto state = new_recording_state();
  auto mic = std::make_shared<const AudioDevice>(AudioDevice{"Built-in microphone"});
  set_source_device(*state, DeviceType::Microphone, mic);
  set_source_device(*state, DeviceType::System,
                    std::make_shared<const AudioDevice>(AudioDevice{"Speakers", {}, AudioDeviceType::Output}));
  EXPECT_EQ(source_device(*state, DeviceType::Microphone)->name, "Built-in microphone");
  EXPECT_EQ(source_device(*state, DeviceType::System)->name, "Speakers");
  mark_recording_stopped(*state);
  // A second stop must be harmless with the devices already gone.
  mark_recording_stopped(*state);
  EXPECT_EQ(source_device(*state, DeviceType::Microphone), nullptr);
  EXPECT_EQ(source_device(*state, DeviceType::System), nullptr);
  // Only the local pointer is left, so the state kept no hidden reference to the device.
  EXPECT_EQ(mic.use_count(), 1);

  auto held = std::make_shared<int>(1);
  // The callback owns a copy of `held`, so the use count falls back to 1 only when the callback
  // itself is destroyed.
  set_audio_error_callback(*state, [held](AudioErrorKind) {});
  reset_recording_state(*state);
  EXPECT_EQ(held.use_count(), 1);
}

TEST(RecordingState, the_start_callback_emits_the_kind_text_to_the_pages) {
  auto app = tovrinax::testing::make_test_app();
  std::vector<Json> payloads;
  app->events().listen("recording-error", [&](const Json& payload) { payloads.push_back(payload); });
  // Never started: errors reach the callback even when no recording runs, including the second one
  // after a fatal or recoverable predecessor.
  auto state = new_recording_state();
  set_audio_error_callback(*state, emit_recording_error(app));
  report_audio_error(*state, AudioErrorKind::DeviceDisconnected);
  report_audio_error(*state, AudioErrorKind::PermissionDenied);
  EXPECT_EQ(payloads, (std::vector<Json>{"Audio device was disconnected", "Microphone permission denied"}));
}

TEST(RecordingState, many_capture_threads_hand_over_at_once) {
  RecordingWithPipeline recording;
  std::vector<std::thread> streams;
  for (int s = 0; s < 4; ++s)
    streams.emplace_back([&] {
      // Nobody receives yet, so all 4000 buffers have to wait in the channel; a hand-over that
      // blocked or refused when many are queued would fail here.
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(send_captured_audio(*recording.state, buffer()));
    });
  // Joined before the stop, since a buffer handed over after it would be refused.
  for (auto& stream : streams) stream.join();
  // Closes the channel, which lets the loop below end; buffers queued before the stop are still
  // delivered.
  mark_recording_stopped(*recording.state);
  int received = 0;
  while (recording.pipeline.recv()) ++received;
  EXPECT_EQ(received, 4000);
  EXPECT_EQ(audio_chunk_stats(*recording.state).chunks_sent, 4000u);
}

}  // namespace
}  // namespace tovrinax::audio
