#include "audio/vad.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tovrinax::audio {
namespace {

// Hears speech wherever a frame is loud: at least 0.1 at its peak.
class LoudnessModel : public SpeechModel {
 public:
  std::expected<float, std::string> probability(std::span<const float> frame) override {
    float peak = 0;
    for (float sample : frame) peak = std::max(peak, std::abs(sample));
    return peak >= 0.1f ? 0.9f : 0.0f;
  }
};

std::function<std::expected<VadProcessor, std::string>()> loudness_processors(int* made = nullptr) {
  return [made] {
    if (made) ++*made;
    return create_vad_processor(16000, 500, std::make_unique<LoudnessModel>());
  };
}

struct Progress {
  std::vector<std::uint32_t> percentages;
  std::vector<std::string> messages;
  bool cancel = false;

  FileVadReporting reporting(std::uint32_t base) {
    return FileVadReporting{[this](std::uint32_t percentage, const std::string& message) {
                              percentages.push_back(percentage);
                              messages.push_back(message);
                            },
                            [this] { return cancel; }, base};
  }
};

// A tone of the given amplitude over [from, to) seconds of a silent 16 kHz recording.
std::vector<float> recording(double seconds, std::vector<std::tuple<double, double, float>> tones) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.0f);
  for (auto [from, to, amplitude] : tones)
    for (auto i = static_cast<std::size_t>(from * 16000); i < static_cast<std::size_t>(to * 16000); ++i)
      samples[i] = amplitude * std::sin(static_cast<float>(i) * 0.3f);
  return samples;
}

TEST(FileVad, reports_progress_every_five_percent_past_one_minute) {
  Progress seen;
  auto found = detect_speech_in_file(std::vector<float>(1600000, 0.0f), 2000, seen.reporting(20), loudness_processors());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(seen.percentages, (std::vector<std::uint32_t>{20, 21, 21, 22, 22, 23, 23, 24, 24, 25}));
  EXPECT_EQ(seen.messages.front(), "Detecting speech segments... 10% (0 found)");
  EXPECT_EQ(seen.messages.back(), "Detecting speech segments... 100% (0 found)");

  Progress one_minute;
  ASSERT_TRUE(detect_speech_in_file(std::vector<float>(960000, 0.0f), 2000, one_minute.reporting(25), loudness_processors()));
  EXPECT_TRUE(one_minute.percentages.empty());
  Progress just_over;
  ASSERT_TRUE(detect_speech_in_file(std::vector<float>(960001, 0.0f), 2000, just_over.reporting(25), loudness_processors()));
  // 7 chunks: 16 %, 33 %, 49 %, 66 %, 83 %, 99 %, 100 %; the last is within 5 % of 99 %.
  EXPECT_EQ(just_over.messages.size(), 6u);
  EXPECT_EQ(just_over.percentages.front(), 25u);
  EXPECT_EQ(just_over.percentages.back(), 29u);

  Progress empty;
  auto nothing = detect_speech_in_file({}, 2000, empty.reporting(25), loudness_processors());
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(empty.percentages.empty());
}

TEST(FileVad, a_cancel_request_stops_at_the_next_progress_point) {
  Progress seen;
  seen.cancel = true;
  auto found = detect_speech_in_file(std::vector<float>(1600000, 0.0f), 2000, seen.reporting(25), loudness_processors());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "VAD processing cancelled");
  EXPECT_EQ(seen.percentages, std::vector<std::uint32_t>{25});
}

void expect_same_segments(const std::vector<SpeechSegment>& one, const std::vector<SpeechSegment>& other) {
  ASSERT_EQ(one.size(), other.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(one[i].start_ms, other[i].start_ms);
    EXPECT_EQ(one[i].end_ms, other[i].end_ms);
    EXPECT_EQ(one[i].confidence, other[i].confidence);
    EXPECT_TRUE(one[i].samples == other[i].samples);
  }
}

TEST(FileVad, pieces_heard_side_by_side_give_the_segments_of_one_listener) {
  // Five minutes in four pieces (borders at 75 s, 150 s and 225 s): speech across a border, speech
  // across two borders, a blip too short for speech on a border, speech still open at the end, and
  // quiet speech that only the levelled pass hears (so two passes share the workers).
  auto five_minutes = recording(300, {{10, 12, 0.3f},
                                      {74, 76.5, 0.3f},
                                      {140, 230, 0.3f},
                                      {30, 33, 0.05f},
                                      {149, 152, 0.05f},
                                      {264.9, 265.1, 0.3f},
                                      {298, 300, 0.3f}});
  for (std::size_t border : {75 * 16000, 150 * 16000}) ASSERT_EQ(border % 480, 0u);
  Progress alone, shared;
  int made_alone = 0;
  auto one = detect_speech_in_file(five_minutes, 500, [&] {
    auto reporting = alone.reporting(25);
    reporting.workers = 1;
    return reporting;
  }(), loudness_processors(&made_alone));
  ASSERT_TRUE(one) << one.error();
  ASSERT_GE(one->size(), 5u);
  int made = 0;
  auto four = detect_speech_in_file(five_minutes, 500, [&] {
    auto reporting = shared.reporting(25);
    reporting.workers = 4;
    return reporting;
  }(), loudness_processors(&made));
  ASSERT_TRUE(four) << four.error();
  EXPECT_EQ(made, made_alone * 4);  // every pass over four pieces
  expect_same_segments(*one, *four);
  ASSERT_FALSE(shared.percentages.empty());
  EXPECT_EQ(shared.percentages.back(), 30u);
  EXPECT_TRUE(shared.messages.back().starts_with("Detecting speech segments... 100% (")) << shared.messages.back();

  // A cancel request stops the workers at the first progress point.
  Progress cancelled;
  cancelled.cancel = true;
  auto stopped = detect_speech_in_file(five_minutes, 500, [&] {
    auto reporting = cancelled.reporting(25);
    reporting.workers = 4;
    return reporting;
  }(), loudness_processors());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "VAD processing cancelled");
  EXPECT_EQ(cancelled.percentages.size(), 1u);
}

// The loudness rule for a batch of streams: each row on its own.
class LoudnessBatch : public BatchSpeechModel {
 public:
  explicit LoudnessBatch(std::size_t streams) : frames_(streams * 480), probabilities_(streams) {}
  std::size_t streams() const override { return probabilities_.size(); }
  std::span<float> frames() override { return frames_; }
  std::expected<std::span<const float>, std::string> run() override {
    ++calls;
    for (std::size_t row = 0; row < probabilities_.size(); ++row)
      probabilities_[row] = *LoudnessModel().probability(std::span<const float>(frames_).subspan(row * 480, 480));
    return std::span<const float>(probabilities_);
  }
  static inline std::size_t calls = 0;

 private:
  std::vector<float> frames_;
  std::vector<float> probabilities_;
};

TEST(FileVad, pieces_heard_in_step_through_one_model_call_give_the_segments_of_one_listener) {
  // Five minutes and a partial frame, with the quiet speech only the levelled pass hears: two
  // passes of five pieces on two workers, five pieces per call.
  auto recording_ = recording(300.01, {{10, 12, 0.3f},
                                       {59, 61.5, 0.3f},
                                       {110, 200, 0.3f},
                                       {30, 33, 0.05f},
                                       {179, 182, 0.05f},
                                       {299.4, 300.01, 0.3f}});
  ASSERT_NE(recording_.size() % 480, 0u);
  FileVadReporting alone;
  alone.workers = 1;
  auto one = detect_speech_in_file(recording_, 500, alone, loudness_processors());
  ASSERT_TRUE(one) << one.error();
  ASSERT_GE(one->size(), 5u);
  EXPECT_EQ(one->back().end_ms, 300010.0);  // the flush of the padded last frame

  Progress progress;
  auto in_step = progress.reporting(20);
  in_step.workers = 2;
  std::vector<std::size_t> sizes;
  in_step.batch_model = [&](std::size_t streams) -> std::expected<std::unique_ptr<BatchSpeechModel>, std::string> {
    sizes.push_back(streams);
    return std::make_unique<LoudnessBatch>(streams);
  };
  LoudnessBatch::calls = 0;
  auto batched = detect_speech_in_file(recording_, 500, in_step, loudness_processors());
  ASSERT_TRUE(batched) << batched.error();
  expect_same_segments(*one, *batched);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{5, 5}));
  // About a fifth of the frames each, warm-up and padding included: one call per step of a group.
  EXPECT_LT(LoudnessBatch::calls, 2 * (recording_.size() / 480 / 5 + 200));
  EXPECT_EQ(progress.percentages.back(), 25u);

  // A model that fails ends the detection with its text; a cancel request with the cancel text.
  in_step.batch_model = [](std::size_t) -> std::expected<std::unique_ptr<BatchSpeechModel>, std::string> {
    return std::unexpected(std::string("Failed to create VAD session: no model"));
  };
  auto failed = detect_speech_in_file(recording_, 500, in_step, loudness_processors());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to create VAD session: no model");
  progress.cancel = true;
  in_step.batch_model = [](std::size_t streams) -> std::expected<std::unique_ptr<BatchSpeechModel>, std::string> {
    return std::make_unique<LoudnessBatch>(streams);
  };
  auto stopped = detect_speech_in_file(recording_, 500, in_step, loudness_processors());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "VAD processing cancelled");
}

TEST(FileVad, a_quiet_recording_is_also_heard_amplified_and_cut_from_its_own_audio) {
  // Speech at 0.05 is below what the model hears; the amplified passes hear it.
  auto quiet = recording(20, {{2, 5, 0.05f}, {9, 12, 0.05f}});
  int made = 0;
  Progress seen;
  auto found = detect_speech_in_file(quiet, 500, seen.reporting(25), loudness_processors(&made));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(made, 3);  // main, boosted, levelled
  ASSERT_EQ(found->size(), 2u);
  for (const auto& segment : *found) {
    auto start = static_cast<std::size_t>(segment.start_ms * 16);
    ASSERT_EQ(segment.samples.size(), static_cast<std::size_t>((segment.end_ms - segment.start_ms) * 16));
    EXPECT_EQ(segment.samples[segment.samples.size() / 2], quiet[start + segment.samples.size() / 2]);
  }
  EXPECT_NEAR((*found)[0].start_ms, 2000 - 300, 40);
  EXPECT_NEAR((*found)[1].start_ms, 9000 - 300, 40);

  int loud_made = 0;
  auto loud = recording(20, {{2, 5, 0.3f}});
  ASSERT_TRUE(detect_speech_in_file(loud, 500, seen.reporting(25), loudness_processors(&loud_made)));
  EXPECT_EQ(loud_made, 1);
}

TEST(FileVad, quiet_gains_follow_the_loud_end_of_the_recording) {
  struct Case {
    float level;
    float gain;
  } cases[] = {{0.001f, 200.0f}, {0.0005f, 300.0f}, {0.3f, 1.0f}, {0.0f, 1.0f}};
  for (auto c : cases) EXPECT_NEAR(compute_quiet_recording_gain(std::vector<float>(48000, c.level)), c.gain, 0.01) << c.level;
  EXPECT_EQ(compute_quiet_recording_gain({}), 1.0f);

  // Quiet speech and silence: every frame within a second of the speech needs a gain of about 28.
  // Nine such frames are not enough for a levelled pass, ten are.
  auto nine = recording(0.27, {{0.0, 0.12, 0.01f}});
  EXPECT_FALSE(compute_quiet_frame_gains(nine));
  auto ten = recording(0.30, {{0.0, 0.12, 0.01f}});
  auto gains = compute_quiet_frame_gains(ten);
  ASSERT_TRUE(gains);
  EXPECT_EQ(gains->size(), 10u);
  EXPECT_GT(gains->front(), 20.0f);
  // The same speech amid loud speech needs no levelling.
  EXPECT_FALSE(compute_quiet_frame_gains(recording(10, {{0.0, 0.12, 0.01f}, {0.2, 10, 0.5f}})));
}

TEST(FileVad, frame_gains_move_linearly_between_frame_centres) {
  std::vector<float> gains{1.0f, 3.0f};
  auto out = apply_frame_gains(std::vector<float>(1200, 0.1f), gains, 0);
  EXPECT_FLOAT_EQ(out[0], 0.1f);     // before the first centre: the first gain
  EXPECT_FLOAT_EQ(out[240], 0.1f);   // the first centre
  EXPECT_FLOAT_EQ(out[480], 0.2f);   // half-way
  EXPECT_FLOAT_EQ(out[720], 0.3f);   // the second centre
  EXPECT_FLOAT_EQ(out[1100], 0.3f);  // after the last centre: the last gain
  EXPECT_FLOAT_EQ(apply_frame_gains(std::vector<float>(1, 0.1f), gains, 480)[0], 0.2f);  // by index in the file
  EXPECT_FLOAT_EQ(apply_frame_gains(std::vector<float>(1, 0.5f), {}, 0)[0], 0.5f);
  EXPECT_EQ(apply_gain_clamped(std::vector<float>{0.5f, -0.5f, 0.1f}, 4.0f), (std::vector<float>{1.0f, -1.0f, 0.4f}));
}

TEST(FileVad, merging_joins_touching_finds_and_keeps_the_best_confidence) {
  std::vector<float> file(4000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<float>(i);
  auto segment = [](double start_sample, std::size_t count, float confidence) {
    return SpeechSegment{std::vector<float>(count, -1.0f), start_sample / 16, (start_sample + count) / 16, confidence};
  };
  auto touching = merge_speech_segments({segment(1000, 1000, 0.9f)}, {segment(2000, 1000, 0.8f)}, file);
  ASSERT_EQ(touching.size(), 1u);
  EXPECT_EQ(touching[0].start_ms, 1000.0 / 16);
  EXPECT_EQ(touching[0].end_ms, 3000.0 / 16);
  EXPECT_EQ(touching[0].confidence, 0.9f);
  EXPECT_EQ(touching[0].samples.front(), 1000.0f);  // the file's own audio
  EXPECT_EQ(touching[0].samples.size(), 2000u);
  auto apart = merge_speech_segments({segment(1000, 1000, 0.9f)}, {segment(2001, 999, 0.8f)}, file);
  ASSERT_EQ(apart.size(), 2u);
  auto overlapping = merge_speech_segments({segment(1000, 1000, 0.8f), segment(3500, 1000, 0.9f)},
                                           {segment(500, 700, 0.95f)}, file);
  ASSERT_EQ(overlapping.size(), 2u);
  EXPECT_EQ(overlapping[0].start_ms, 500.0 / 16);
  EXPECT_EQ(overlapping[0].confidence, 0.95f);
  EXPECT_EQ(overlapping[1].samples.size(), 500u);  // cut at the end of the file
}

TEST(FfmpegTime, reads_the_last_progress_stamp) {
  struct Case {
    std::string text;
    std::optional<double> seconds;
  } cases[] = {
      {"size= 10kB time=00:00:01.00 bitrate=\nsize= 20kB time=00:01:30.50 bitrate=", 90.5},
      {"time=01:00:00", 3600.0},
      {"time=  00:00:02.5:99 more", 2.5},
      {"time=N/A bitrate=N/A", std::nullopt},
      {"time=01:30", std::nullopt},
      {"time=", std::nullopt},
      {"no stamp here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ffmpeg_time_seconds(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace tovrinax::audio
