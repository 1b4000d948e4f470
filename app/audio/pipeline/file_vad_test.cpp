#include "audio/decode/sample_spool.hpp"
#include "audio/pipeline/vad.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

namespace tovrinax::audio {
namespace {

// Hears speech wherever a frame is loud: at least 0.1 at its peak.
float loud_frame(std::span<const float> frame) {
  float peak = 0;
  for (float sample : frame) peak = std::max(peak, std::abs(sample));
  return peak >= 0.1f ? 0.9f : 0.0f;
}

class LoudnessModel : public SpeechModel {
 public:
  std::expected<float, std::string> probability(std::span<const float> frame) override { return loud_frame(frame); }
};

// The loudness rule for a batch of streams: each row on its own, so pieces heard in any grouping
// give exactly what one listener gives. Counts the rows it hears.
class LoudnessBatch : public BatchSpeechModel {
 public:
  explicit LoudnessBatch(std::size_t streams) : frames_(streams * 480), probabilities_(streams) {}
  std::size_t streams() const override { return probabilities_.size(); }
  std::span<float> frames() override { return frames_; }
  std::expected<std::span<const float>, std::string> run_rows(std::size_t rows) override {
    rows_heard += rows;
    for (std::size_t row = 0; row < rows; ++row)
      probabilities_[row] = loud_frame(std::span<const float>(frames_).subspan(row * 480, 480));
    return std::span<const float>(probabilities_).first(rows);
  }
  void reset_stream(std::size_t) override {}
  void move_stream(std::size_t, std::size_t) override {}
  static inline std::atomic<std::size_t> rows_heard = 0;

 private:
  std::vector<float> frames_;
  std::vector<float> probabilities_;
};

// Workers of `rows` pieces each on the loudness rule; `sizes` records each model made.
FileVadReporting loudness_workers(std::size_t workers, std::size_t rows, std::vector<std::size_t>* sizes = nullptr) {
  FileVadReporting reporting;
  reporting.workers = workers;
  reporting.rows_per_worker = rows;
  reporting.batch_model = [sizes](std::size_t streams) -> std::expected<std::unique_ptr<BatchSpeechModel>, std::string> {
    if (sizes) sizes->push_back(streams);
    return std::make_unique<LoudnessBatch>(streams);
  };
  return reporting;
}

struct Progress {
  std::vector<std::uint32_t> percentages;
  std::vector<std::string> messages;
  bool cancel = false;

  FileVadReporting reporting(std::uint32_t base, std::size_t workers = 1) {
    FileVadReporting reporting = loudness_workers(workers, 4);
    reporting.progress = [this](std::uint32_t percentage, const std::string& message) {
      percentages.push_back(percentage);
      messages.push_back(message);
    };
    reporting.cancel_requested = [this] { return cancel; };
    reporting.base_percentage = base;
    return reporting;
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

// What one listener on the loudness rule finds over the whole recording, heard at once.
std::vector<SpeechSegment> one_listener(const std::vector<float>& samples) {
  auto processor = create_vad_processor(16000, 500, std::make_unique<LoudnessModel>());
  auto found = processor->process(samples);
  auto flushed = processor->flush();
  for (auto& segment : *flushed) found->push_back(std::move(segment));
  return std::move(*found);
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

TEST(FileVad, reports_progress_every_five_percent_past_one_minute) {
  Progress seen;
  auto found = detect_speech_in_file(std::vector<float>(1600000, 0.0f), 2000, seen.reporting(20));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(seen.percentages, (std::vector<std::uint32_t>{20, 21, 21, 22, 22, 23, 23, 24, 24, 25}));
  EXPECT_EQ(seen.messages.front(), "Detecting speech segments... 10% (0 found)");
  EXPECT_EQ(seen.messages.back(), "Detecting speech segments... 100% (0 found)");

  Progress one_minute;
  ASSERT_TRUE(detect_speech_in_file(std::vector<float>(960000, 0.0f), 2000, one_minute.reporting(25)));
  EXPECT_TRUE(one_minute.percentages.empty());
  Progress just_over;
  ASSERT_TRUE(detect_speech_in_file(std::vector<float>(960001, 0.0f), 2000, just_over.reporting(25)));
  // Every 10 s: 16 %, 33 %, 49 %, 66 %, 83 %, 99 %, 100 %; the last is within 5 % of 99 %.
  EXPECT_EQ(just_over.messages.size(), 6u);
  EXPECT_EQ(just_over.percentages.front(), 25u);
  EXPECT_EQ(just_over.percentages.back(), 29u);

  Progress empty;
  auto nothing = detect_speech_in_file({}, 2000, empty.reporting(25));
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(empty.percentages.empty());
}

TEST(FileVad, a_cancel_request_stops_at_the_next_progress_point) {
  Progress seen;
  seen.cancel = true;
  auto found = detect_speech_in_file(std::vector<float>(1600000, 0.0f), 2000, seen.reporting(25, 2));
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "VAD processing cancelled");
  EXPECT_EQ(seen.percentages, std::vector<std::uint32_t>{25});
}

TEST(FileVad, pieces_heard_in_any_grouping_give_the_segments_of_one_listener) {
  // Five minutes and a partial frame in pieces of a minute: speech across a border, speech across
  // two borders, a blip too short for speech on a border, speech still open at the end, and quiet
  // speech that only the levelled pass hears (so two passes share the workers).
  auto five_minutes = recording(300.01, {{10, 12, 0.3f},
                                         {59, 61.5, 0.3f},
                                         {110, 200, 0.3f},
                                         {30, 33, 0.05f},
                                         {179, 182, 0.05f},
                                         {239.9, 240.1, 0.3f},
                                         {299.4, 300.01, 0.3f}});
  ASSERT_NE(five_minutes.size() % 480, 0u);
  auto levelled = five_minutes;
  if (auto gains = compute_quiet_frame_gains(five_minutes)) levelled = apply_frame_gains(five_minutes, *gains, 0);
  auto expected = merge_speech_segments(one_listener(five_minutes), one_listener(levelled), five_minutes);
  ASSERT_GE(expected.size(), 5u);
  EXPECT_EQ(expected.back().end_ms, 300010.0);  // the flush of the padded last frame

  struct Grouping {
    std::size_t workers, rows;
  };
  for (auto [workers, rows] : {Grouping{1, 1}, Grouping{1, 16}, Grouping{3, 2}, Grouping{8, 1}}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers of " << rows);
    std::vector<std::size_t> sizes;
    LoudnessBatch::rows_heard = 0;
    auto heard = detect_speech_in_file(five_minutes, 500, loudness_workers(workers, rows, &sizes));
    ASSERT_TRUE(heard) << heard.error();
    expect_same_segments(expected, *heard);
    // Every model twice as wide as a worker's batch (a lane's next piece joins it for its warm-up);
    // every frame heard once per pass, and the 5 s before each piece but the first once more (the
    // main listener's pieces end on whole minutes, the last one here 10 ms long, whose levelled
    // listener hears what the main one heard).
    for (std::size_t size : sizes) EXPECT_EQ(size, 2 * rows);
    EXPECT_LE(sizes.size(), workers);
    const std::size_t frames = five_minutes.size() / 480 + 1;
    EXPECT_EQ(LoudnessBatch::rows_heard, (frames + 5 * 168) + (frames - 1 + 4 * 168));
  }
}

TEST(FileVad, a_word_too_short_for_speech_keeps_its_start_across_a_border_between_pieces) {
  // Words of 150 ms, too short to be speech alone, each followed within a second by speech that
  // takes the word's start: one that ends before the border at 60 s, one still a candidate at the
  // border at 120 s; the word on the border at 180 s has no speech after it and stays none.
  auto three_minutes = recording(180.5, {{59.5, 59.65, 0.3f},
                                         {60.2, 62, 0.3f},
                                         {119.9, 120.05, 0.3f},
                                         {120.6, 122, 0.3f},
                                         {179.9, 180.05, 0.3f}});
  auto expected = one_listener(three_minutes);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_LT(expected[0].start_ms, 59500.0);
  EXPECT_LT(expected[1].start_ms, 119900.0);
  struct Grouping {
    std::size_t workers, rows;
  };
  for (auto [workers, rows] : {Grouping{1, 1}, Grouping{3, 1}, Grouping{2, 2}}) {
    SCOPED_TRACE(::testing::Message() << workers << " workers of " << rows);
    auto heard = detect_speech_in_file(three_minutes, 500, loudness_workers(workers, rows));
    ASSERT_TRUE(heard) << heard.error();
    expect_same_segments(expected, *heard);
  }
}

TEST(FileVad, an_amplified_pass_hears_only_the_minutes_it_changes) {
  // Four minutes of digital silence but for quiet speech at 70 s: the boosted and the levelled
  // pass change the second minute only; in the others they would hear what the main listener
  // hears, so they take its finds.
  auto quiet = recording(240, {{70, 73, 0.05f}});
  auto gains = compute_quiet_frame_gains(quiet);
  ASSERT_TRUE(gains);
  const float gain = compute_quiet_recording_gain(quiet);
  ASSERT_GT(gain, 1.0f);
  auto expected = merge_speech_segments(
      merge_speech_segments(one_listener(quiet), one_listener(apply_gain_clamped(quiet, gain)), quiet),
      one_listener(apply_frame_gains(quiet, *gains, 0)), quiet);
  ASSERT_EQ(expected.size(), 1u);
  LoudnessBatch::rows_heard = 0;
  auto heard = detect_speech_in_file(quiet, 500, loudness_workers(2, 4));
  ASSERT_TRUE(heard) << heard.error();
  expect_same_segments(expected, *heard);
  EXPECT_EQ(LoudnessBatch::rows_heard, (8000 + 3 * 168) + 2 * (2000 + 168));
}

TEST(FileVad, a_failing_model_or_a_cancel_ends_the_detection) {
  auto long_recording = recording(200, {{10, 12, 0.3f}, {110, 150, 0.3f}});
  FileVadReporting reporting = loudness_workers(2, 4);
  reporting.batch_model = [](std::size_t) -> std::expected<std::unique_ptr<BatchSpeechModel>, std::string> {
    return std::unexpected(std::string("Failed to create VAD session: no model"));
  };
  auto failed = detect_speech_in_file(long_recording, 500, reporting);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to create VAD session: no model");

  Progress cancelled;
  cancelled.cancel = true;
  auto stopped = detect_speech_in_file(long_recording, 500, cancelled.reporting(25, 4));
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "VAD processing cancelled");
  EXPECT_EQ(cancelled.percentages.size(), 1u);

  // The caller's own end, while the audio is still coming.
  std::atomic<bool> abort = false;
  auto spool = SampleSpool::in_memory();
  spool->append(std::span<const float>(long_recording).first(1'000'000));
  FileVadReporting aborting = loudness_workers(2, 4);
  aborting.abort = &abort;
  std::thread caller([&] {
    abort = true;
    spool->abandon();
  });
  auto ended = detect_speech_ranges(*spool, 500, aborting);
  caller.join();
  ASSERT_FALSE(ended);
}

TEST(FileVad, a_growing_file_is_heard_once_its_decode_has_ended_as_its_end_defines_it) {
  // The last stretch ends in a fifth of a second at 0.12, which the rule hears only unscaled; the
  // rest is loud enough, also halved, for no amplified pass.
  auto speech = recording(150, {{10, 12, 0.7f}, {59, 61.5, 0.7f}, {100, 101, 0.7f}, {101, 101.2, 0.12f}});
  auto expected = one_listener(speech);
  ASSERT_EQ(expected.size(), 3u);
  auto spool = SampleSpool::in_memory();
  LoudnessBatch::rows_heard = 0;
  std::size_t heard_before_the_end = 0;
  std::thread writer([&] {
    spool->append(std::span<const float>(speech).first(speech.size() - 16000));
    // Hearing while decoding would take rows within milliseconds; a busy machine can only make
    // this check miss such a fault, never fail without one.
    for (int wait = 0; wait < 600 && LoudnessBatch::rows_heard == 0; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    heard_before_the_end = LoudnessBatch::rows_heard;
    spool->append(std::span<const float>(speech).last(16000));
    spool->finish(1.0f);
  });
  auto heard = detect_speech_ranges(*spool, 500, loudness_workers(2, 4));
  writer.join();
  EXPECT_EQ(heard_before_the_end, 0u);
  ASSERT_TRUE(heard) << heard.error();
  ASSERT_EQ(heard->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*heard)[i].start_ms, expected[i].start_ms);
    EXPECT_EQ((*heard)[i].end_ms, expected[i].end_ms);
  }

  // An end that scales the file by a half: the file is heard halved, so the end at 0.12 falls below
  // what the rule hears and the last speech ends earlier.
  auto scaled = SampleSpool::in_memory();
  std::thread scaling([&] {
    scaled->append(speech);
    scaled->finish(0.5f);
  });
  auto rescaled = detect_speech_ranges(*scaled, 500, loudness_workers(2, 4));
  scaling.join();
  ASSERT_TRUE(rescaled) << rescaled.error();
  auto halved = speech;
  for (float& value : halved) value *= 0.5f;
  ASSERT_EQ(compute_quiet_recording_gain(halved), 1.0f);
  ASSERT_FALSE(compute_quiet_frame_gains(halved));
  const auto expected_halved = one_listener(halved);
  ASSERT_EQ(rescaled->size(), 3u);
  ASSERT_EQ(expected_halved.size(), 3u);
  EXPECT_EQ(rescaled->back().end_ms, expected_halved.back().end_ms);
  EXPECT_LT(rescaled->back().end_ms, expected.back().end_ms);

  // A decode that gives up part way ends the detection too.
  auto broken = SampleSpool::in_memory();
  broken->append(std::span<const float>(speech).first(1'200'000));
  broken->abandon();
  auto cut = detect_speech_ranges(*broken, 500, loudness_workers(2, 4));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "audio ended early");
}

// A spool read through this source counts the reads, so a test can wait until the detection has
// looked at the file.
class CountedReads final : public SampleSource {
 public:
  explicit CountedReads(const SampleSpool& spool) : spool_(spool) {}
  std::size_t wait_for(std::size_t count) const override { return spool_.wait_for(count); }
  void read(std::size_t from, std::span<float> out) const override {
    spool_.read(from, out);
    ++reads;
  }
  bool complete() const override { return spool_.complete(); }
  bool values_kept() const override { return spool_.values_kept(); }
  mutable std::atomic<std::size_t> reads = 0;

 private:
  const SampleSpool& spool_;
};

TEST(FileVad, a_growing_file_s_levels_are_measured_as_it_comes_and_again_when_its_end_scales_it) {
  // Quiet speech that both amplified passes hear, across the borders at 60 and 120 s.
  auto quiet = recording(200, {{10, 12, 0.05f}, {59, 61.5, 0.05f}, {119.5, 121, 0.3f}, {170, 172, 0.05f}});
  // Loud speech at 10-14 s, then a softer word within the next second that the main listener
  // hears only unscaled; halved, only amplified passes with the halved file's levels hear the word
  // (those of the file before its end amplify it half as much), and it lengthens the first segment.
  auto near = recording(200, {{10, 14, 0.3f}, {14.2, 14.6, 0.15f}, {100, 103, 0.02f}});
  auto near_halved = near;
  for (float& value : near_halved) value *= 0.5f;
  struct Case {
    const char* name;
    const std::vector<float>& written;
    float scale;
    const std::vector<float>& as_read;  // what the file is once its end has come
  };
  for (const auto& c : {Case{"quiet", quiet, 1.0f, quiet}, Case{"halved at the end", near, 0.5f, near_halved}}) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(compute_quiet_recording_gain(c.as_read), 1.0f);
    ASSERT_TRUE(compute_quiet_frame_gains(c.as_read));
    SpanSource whole(c.as_read);
    auto expected = detect_speech_ranges(whole, 500, loudness_workers(2, 4));
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_GE(expected->size(), 2u);
    if (c.scale != 1.0f) {
      EXPECT_GT(expected->front().last, static_cast<std::size_t>(14.6 * 16000));
    }
    // All but the last second, then, once the detection has read from it, the rest and the end.
    auto spool = SampleSpool::in_memory();
    CountedReads source(*spool);
    std::thread writer([&] {
      spool->append(std::span<const float>(c.written).first(c.written.size() - 16000));
      // A read comes within milliseconds; the limit only keeps a fault from hanging the test.
      for (int wait = 0; wait < 12000 && source.reads == 0; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      spool->append(std::span<const float>(c.written).last(16000));
      spool->finish(c.scale);
    });
    auto heard = detect_speech_ranges(source, 500, loudness_workers(2, 4));
    writer.join();
    ASSERT_TRUE(heard) << heard.error();
    ASSERT_EQ(heard->size(), expected->size());
    for (std::size_t i = 0; i < expected->size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ((*heard)[i].first, (*expected)[i].first);
      EXPECT_EQ((*heard)[i].last, (*expected)[i].last);
      EXPECT_EQ((*heard)[i].confidence, (*expected)[i].confidence);
    }
  }
}

TEST(FileVad, a_quiet_recording_is_also_heard_amplified_and_cut_from_its_own_audio) {
  // Speech at 0.05 is below what the model hears; the amplified passes hear it.
  auto quiet = recording(20, {{2, 5, 0.05f}, {9, 12, 0.05f}});
  const std::size_t frames = (quiet.size() + 479) / 480;
  LoudnessBatch::rows_heard = 0;
  auto found = detect_speech_in_file(quiet, 500, loudness_workers(1, 4));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(LoudnessBatch::rows_heard, 3 * frames);  // main, boosted, levelled
  ASSERT_EQ(found->size(), 2u);
  for (const auto& segment : *found) {
    auto start = static_cast<std::size_t>(segment.start_ms * 16);
    ASSERT_EQ(segment.samples.size(), static_cast<std::size_t>((segment.end_ms - segment.start_ms) * 16));
    EXPECT_EQ(segment.samples[segment.samples.size() / 2], quiet[start + segment.samples.size() / 2]);
  }
  EXPECT_NEAR((*found)[0].start_ms, 2000 - 300, 40);
  EXPECT_NEAR((*found)[1].start_ms, 9000 - 300, 40);

  // Loud speech: no amplified pass. Speech whose loud end needs only a little gain to reach the
  // level the gain aims at still has its boosted pass (any gain above 1 changes what is heard).
  struct Case {
    float amplitude;
    std::size_t passes;
  } cases[] = {{0.3f, 1}, {0.16f, 2}};
  for (auto c : cases) {
    SCOPED_TRACE(c.amplitude);
    auto loud = recording(20, {{2, 15, c.amplitude}});
    const float gain = compute_quiet_recording_gain(loud);
    EXPECT_EQ(gain > 1.0f, c.passes == 2) << gain;
    LoudnessBatch::rows_heard = 0;
    ASSERT_TRUE(detect_speech_in_file(loud, 500, loudness_workers(1, 4)));
    EXPECT_EQ(LoudnessBatch::rows_heard, c.passes * frames);
  }
}

// The loudness rule, recording the audio of every row it hears: the row itself, or, when it takes
// gains, the row times the gain it is given.
class HeardRows : public LoudnessBatch {
 public:
  HeardRows(std::size_t streams, bool takes_gains, std::vector<std::vector<float>>& heard)
      : LoudnessBatch(streams), takes_gains_(takes_gains), gains_(streams, 1.0f), heard_(heard) {}
  bool takes_gains() const override { return takes_gains_; }
  void give_gain(std::size_t row, float gain) override { gains_[row] = gain; }
  std::expected<std::span<const float>, std::string> run_rows(std::size_t rows) override {
    auto frames = this->frames();
    for (std::size_t row = 0; row < rows; ++row) {
      for (std::size_t i = 0; i < 480; ++i) frames[row * 480 + i] *= gains_[row];
      heard_.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(row * 480),
                          frames.begin() + static_cast<std::ptrdiff_t>((row + 1) * 480));
      if (gains_[row] != 1.0f) ++told[gains_[row]];
    }
    std::fill(gains_.begin(), gains_.end(), 1.0f);
    return LoudnessBatch::run_rows(rows);
  }
  static inline std::map<float, std::size_t> told;  // rows given each gain

 private:
  bool takes_gains_;
  std::vector<float> gains_;
  std::vector<std::vector<float>>& heard_;
};

TEST(FileVad, an_amplified_row_is_handed_as_its_samples_and_one_gain_where_none_clamps) {
  // 2 s of digital silence, then a very quiet tone (every frame alike) with a loud moment at 10 s:
  // boosted (by 283) the loud frames clamp; levelled (by 100, the most it gives) the gain falls to
  // 1 around them, and changes from frame to frame where it falls and where the tone begins.
  // Every row of every pass is heard as the amplified audio the passes hear without gains, to a
  // rounding of the levelled gains.
  std::vector<float> quiet(20 * 16000, 0.0f);
  for (std::size_t i = 2 * 16000; i < quiet.size(); ++i)
    quiet[i] = (i >= 158400 && i < 160000 ? 0.5f : 0.001f) * std::sin(static_cast<float>(i % 480) * 0.10471976f);
  const float boost = compute_quiet_recording_gain(quiet);
  const auto levelled = compute_quiet_frame_gains(quiet);
  ASSERT_GT(boost, 280.0f);
  ASSERT_TRUE(levelled);
  ASSERT_EQ((*levelled)[200], 100.0f);
  std::array<std::vector<std::vector<float>>, 2> heard;
  std::array<std::vector<SpeechSegment>, 2> found;
  for (bool gains : {false, true}) {
    HeardRows::told.clear();
    FileVadReporting reporting;
    reporting.workers = 1;
    reporting.rows_per_worker = 4;
    reporting.batch_model = [&, gains](std::size_t streams) -> std::expected<std::unique_ptr<BatchSpeechModel>, std::string> {
      return std::make_unique<HeardRows>(streams, gains, heard[gains]);
    };
    auto segments = detect_speech_in_file(quiet, 500, reporting);
    ASSERT_TRUE(segments) << segments.error();
    found[gains] = std::move(*segments);
  }
  expect_same_segments(found[0], found[1]);
  ASSERT_EQ(heard[0].size(), heard[1].size());
  for (std::size_t row = 0; row < heard[0].size(); ++row)
    for (std::size_t i = 0; i < 480; ++i)
      ASSERT_LE(std::abs(heard[1][row][i] - heard[0][row][i]), 1e-6f * std::abs(heard[0][row][i])) << row << ", " << i;
  // 667 frames, of which the loud ones are 330 to 333; the levelled gains are 100 over frames 33
  // to 296 and 367 to 666.
  EXPECT_EQ(HeardRows::told[boost], 667u - 4u);
  EXPECT_GT(HeardRows::told[100.0f], 264u + 300u - 20u);
}

TEST(FileVad, quiet_gains_follow_the_loud_end_of_the_recording) {
  struct Case {
    float level;
    float gain;
  } cases[] = {{0.001f, 200.0f}, {0.0005f, 300.0f}, {0.3f, 1.0f}, {0.0f, 1.0f}};
  for (auto c : cases) EXPECT_NEAR(compute_quiet_recording_gain(std::vector<float>(48000, c.level)), c.gain, 0.01) << c.level;
  EXPECT_EQ(compute_quiet_recording_gain({}), 1.0f);

  // A frame is measured on all its samples wherever it lies: here the 99th-percentile frame is the
  // 334th, whose sound begins 160 samples in, where the file was once read in pieces of 10 s.
  std::vector<float> straddling(400 * 480, 0.0f);
  for (std::size_t i = 333 * 480 + 160; i < 334 * 480; ++i) straddling[i] = i % 2 ? 0.05f : -0.05f;
  for (std::size_t i = 396 * 480; i < straddling.size(); ++i) straddling[i] = i % 2 ? 0.9f : -0.9f;
  EXPECT_NEAR(compute_quiet_recording_gain(straddling), 0.2f / (0.05f * std::sqrt(320.0f / 480.0f)), 0.01);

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

// A frame's level is the root of the mean of its squares summed sample after sample, to the bit,
// wherever the frame lies among those measured together (a run of sixteen, of eight, one alone at
// the end of what is read at a time, the next read's first) and for the file's shorter last frame.
// The file is silent but for seven loud frames and the frame measured, which is then the 99th
// percentile the quiet gain is taken from; its samples span several orders of magnitude, so a sum
// in any other order rounds differently.
TEST(FileVad, a_frames_level_is_its_squares_summed_in_order_wherever_it_lies) {
  const std::size_t frames = 700, last_length = 100;
  for (std::size_t measured : {0u, 17u, 321u, 330u, 333u, 334u, 350u, 700u}) {
    SCOPED_TRACE(measured);
    std::vector<float> file(frames * 480 + last_length, 0.0f);
    for (std::size_t frame = 600; frame < 607; ++frame)
      std::fill_n(file.begin() + static_cast<std::ptrdiff_t>(frame * 480), 480, 0.9f);
    const std::size_t first = measured * 480, length = measured == frames ? last_length : 480;
    float sum = 0.0f;
    for (std::size_t i = 0; i < length; ++i) {
      const float value = std::sin(static_cast<float>(i) * 1.3f) * std::pow(10.0f, -static_cast<float>(i % 5)) * 0.07f;
      file[first + i] = value;
      sum += value * value;
    }
    const float expected = std::clamp(0.2f / std::sqrt(sum / static_cast<float>(length)), 1.0f, 300.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(compute_quiet_recording_gain(file)), std::bit_cast<std::uint32_t>(expected));
  }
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

// The amplified passes' samples are those of the written rule to the bit, wherever they lie in the
// file: in the first frames, across frame borders at any alignment, where a sample's index no
// longer fits a float exactly (past 2^24), and past the last frame's centre; loud samples clamp,
// and a negative zero and a value that is not a number stay what they are.
TEST(FileVad, amplified_samples_are_those_of_the_rule_to_the_bit) {
  auto bits = [](const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (float value : values) out.push_back(std::bit_cast<std::uint32_t>(value));
    return out;
  };
  auto rule = [](float sample, std::span<const float> gains, std::size_t g) {
    float e = static_cast<float>(g) / 480.0f - 0.5f;
    if (e < 0.0f) e = 0.0f;
    const std::size_t last = gains.size() - 1;
    const std::size_t lower = std::min(static_cast<std::size_t>(std::floor(e)), last);
    const std::size_t upper = std::min(lower + 1, last);
    const float fraction = std::clamp(e - static_cast<float>(lower), 0.0f, 1.0f);
    const float gain = fraction * gains[upper] + (1.0f - fraction) * gains[lower];
    return std::clamp(sample * gain, -1.0f, 1.0f);
  };
  const std::size_t frames = 16'780'000 / 480 + 2;
  std::vector<float> gains(frames);
  for (std::size_t f = 0; f < frames; ++f) gains[f] = 1.0f + static_cast<float>((f * 7919) % 997) / 10.0f;
  const struct {
    std::size_t first_index, count;
  } windows[] = {{0, 1000}, {480 * 7 - 3, 37}, {16'776'950, 500}, {(frames - 1) * 480 - 100, 900}};
  for (const auto& window : windows) {
    std::vector<float> samples(window.count);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.37f) * 0.05f;
    samples[1] = 0.9f;
    samples[2] = -0.0f;
    samples[5] = std::nanf("");
    samples[11] = -0.8f;
    std::vector<float> expected(samples.size()), boosted(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      expected[i] = rule(samples[i], gains, window.first_index + i);
      boosted[i] = std::clamp(samples[i] * 37.5f, -1.0f, 1.0f);
    }
    EXPECT_EQ(bits(apply_frame_gains(samples, gains, window.first_index)), bits(expected)) << window.first_index;
    EXPECT_EQ(bits(apply_gain_clamped(samples, 37.5f)), bits(boosted));
  }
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
