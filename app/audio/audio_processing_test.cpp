#include "audio/audio_processing.hpp"
#include "records/text_basics.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <ebur128.h>
#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <latch>
#include <numbers>
#include <random>
#include <set>
#include <thread>

namespace tovrinax::audio {
namespace {

std::vector<float> sine(double frequency, double amplitude, unsigned rate, std::size_t samples) {
  std::vector<float> out(samples);
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
  return out;
}

double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// The tone's frequency from its zero crossings.
double measured_frequency(std::span<const float> samples, unsigned rate) {
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  return crossings / 2.0 / (samples.size() / double(rate));
}

TEST(DownmixToMono, averages_the_first_two_channels_of_each_frame) {
  struct Case {
    std::vector<float> samples;
    std::uint16_t channels;
    std::vector<float> mono;
  };
  std::vector<Case> cases = {
      {{1, 2, 3, 4, 5, 6}, 6, {1.5f}},
      {{0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {{1, 3, 0.5f}, 2, {2.0f, 0.25f}},  // the trailing half frame is halved too
      {{}, 2, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(downmix_to_mono(c.samples, c.channels), c.mono);
}

TEST(HighPassFilter, has_the_coefficient_of_an_80_hz_rc_filter_and_keeps_state_across_buffers) {
  auto filter = new_high_pass_filter(80.0f, 48000.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(filter.alpha), 0x3F7D58D3u);
  std::vector<float> ones(3, 1.0f);
  auto first = apply_high_pass(filter, std::span(ones).first(1));
  auto rest = apply_high_pass(filter, std::span(ones).subspan(1));
  EXPECT_FLOAT_EQ(first[0], 0.9896366f);
  // A constant input decays by alpha per sample, also across the buffer boundary.
  EXPECT_FLOAT_EQ(rest[0], first[0] * filter.alpha);
  EXPECT_FLOAT_EQ(rest[1], rest[0] * filter.alpha);
}

TEST(HighPassFilter, settles_to_exact_zeros_once_its_input_is_silent) {
  auto filter = new_high_pass_filter(80.0f, 48000.0f);
  std::vector<float> tone(4800);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  apply_high_pass(filter, tone);
  // Ten seconds of zeros: the tail is gone long before their end, and what is left is silence.
  auto tail = apply_high_pass(filter, std::vector<float>(480000, 0.0f));
  EXPECT_TRUE(std::all_of(tail.end() - 48000, tail.end(), [](float y) { return y == 0.0f; }));
}

// ---- loudness leveller -------------------------------------------------------------------------

constexpr unsigned leveller_rate = 48000;
constexpr std::size_t leveller_delay = 479;

double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// What the microphone hears in a piece of a recording: the room alone, a talker, a click, a fan
// (steady noise on top of the room's), or digital silence (muted).
struct Heard {
  enum Kind { room, talker, click, fan, muted } kind;
  double seconds;
  double level_db = 0;  // the talker's level while voiced, or the fan's, dBFS RMS
};

// The room's noise under everything but the muted pieces (`room_db` dBFS RMS), and a talker made of
// syllables of a 150 Hz voice with its harmonics up to 3 kHz: 180 ms each, 70 ms apart, every
// other one stressed (6 dB louder), a longer breath after every eighth. A click is 2 ms at full
// scale.
std::vector<float> heard_audio(double room_db, const std::vector<Heard>& pieces) {
  std::mt19937 random(11);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(std::pow(10.0, room_db / 20)));
  std::vector<float> out;
  for (const auto& piece : pieces) {
    const auto count = static_cast<std::size_t>(piece.seconds * leveller_rate);
    const double voice = std::pow(10.0, piece.level_db / 20) / std::sqrt(20 / 2.0);  // 20 harmonics
    for (std::size_t i = 0; i < count; ++i) {
      double t = static_cast<double>(i) / leveller_rate;
      double sample = 0;
      if (piece.kind == Heard::talker) {
        double in_syllables = std::fmod(t, 8 * 0.25 + 0.3);
        double in_syllable = std::fmod(in_syllables, 0.25);
        if (in_syllables < 8 * 0.25 && in_syllable < 0.18) {
          const bool stressed = static_cast<int>(in_syllables / 0.25) % 2 == 0;
          // Unit mean square over a stressed and an unstressed syllable.
          double envelope = std::sqrt(2.0 * 2 / 1.25) * (stressed ? 1.0 : 0.5) * std::sin(std::numbers::pi * in_syllable / 0.18);
          for (int h = 1; h <= 20; ++h) sample += std::sin(2 * std::numbers::pi * 150 * h * t + h * h) * envelope;
          sample *= voice;
        }
      } else if (piece.kind == Heard::click && i < leveller_rate / 500) {
        sample = 1.0;
      } else if (piece.kind == Heard::fan) {
        sample = noise(random) * std::pow(10.0, (piece.level_db - room_db) / 20);
      }
      out.push_back(piece.kind == Heard::muted ? 0.0f : static_cast<float>(sample) + noise(random));
    }
  }
  return out;
}

struct Levelled {
  std::vector<float> out;  // aligned with the input: the limiter's delay taken off
  float highest_gain = 0;
  float last_gain = 0;
};

// Through the leveller in the 10 ms buffers of a capture stream.
Levelled level(const std::vector<float>& input) {
  auto normalizer = new_loudness_normalizer(1, leveller_rate);
  EXPECT_TRUE(normalizer) << normalizer.error();
  Levelled result;
  std::vector<float> input_and_tail = input;
  input_and_tail.resize(input.size() + leveller_delay, 0.0f);
  for (std::size_t at = 0; at < input_and_tail.size(); at += 480) {
    auto buffer = std::span(input_and_tail).subspan(at, std::min<std::size_t>(480, input_and_tail.size() - at));
    auto out = normalize_loudness_r128(*normalizer, buffer);
    result.out.insert(result.out.end(), out.begin(), out.end());
    result.highest_gain = std::max(result.highest_gain, normalizer->gain());
  }
  result.out.erase(result.out.begin(), result.out.begin() + leveller_delay);
  result.last_gain = normalizer->gain();
  return result;
}

double rms_between(std::span<const float> samples, double from, double to) {
  auto first = static_cast<std::size_t>(from * leveller_rate), last = static_cast<std::size_t>(to * leveller_rate);
  return rms(samples.subspan(first, last - first));
}

// Integrated loudness (EBU R128) of the levelled audio between two times.
double loudness_between(std::span<const float> samples, double from, double to) {
  ebur128_state* meter = ebur128_init(1, leveller_rate, EBUR128_MODE_I);
  auto first = static_cast<std::size_t>(from * leveller_rate), last = static_cast<std::size_t>(to * leveller_rate);
  ebur128_add_frames_float(meter, samples.data() + first, last - first);
  double lufs = 0;
  ebur128_loudness_global(meter, &lufs);
  ebur128_destroy(&meter);
  return lufs;
}

TEST(LoudnessNormalizer, levels_speech_slowly_from_its_own_level_and_never_clips) {
  const Heard quiet_room{Heard::room, 4};
  const Heard pause{Heard::room, 1.5};
  auto sentences = [&](int count, double db) {
    std::vector<Heard> pieces;
    for (int i = 0; i < count; ++i) pieces.insert(pieces.end(), {{Heard::talker, 4, db}, pause});
    return pieces;
  };
  auto after = [](std::vector<Heard> first, const std::vector<Heard>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
  };
  struct Case {
    const char* name;
    double room_db;
    std::vector<Heard> pieces;
    double lowest_last_gain_db, highest_last_gain_db;
  };
  const std::vector<Case> cases = {
      // Until a sentence is heard the gain stays 1; then it rises by at most 1 dB a second of speech.
      {"speech after a quiet room", -60, after({quiet_room}, sentences(1, -30)), 1, 5},
      // Peaks far over the ceiling from the first syllable: the limiter holds them, the gain falls.
      {"loud speech", -60, after({quiet_room}, sentences(2, -6)), -10, -4},
      // A click is a peak for the limiter, not a talker to level.
      {"a click in a quiet room", -60, {quiet_room, {Heard::click, 2}, quiet_room}, -0.5, 0.5},
      // Raised by all the gain allowed, no more.
      {"a very quiet talker", -75, sentences(8, -50), 20, 20},
      // Down from where the quiet talker had it, the limiter holding the peaks meanwhile.
      {"a sudden loud talker", -60, after(sentences(6, -40), sentences(1, -8)), 5, 15},
      // Nor is the hiss of a microphone unmuted, high above the digital silence before it, nor a
      // fan that starts, 20 dB above the room.
      {"a hiss after digital silence", -55, {{Heard::muted, 3.095}, {Heard::room, 20}}, 0, 0},
      {"a fan starting", -60, {quiet_room, {Heard::fan, 15, -40}}, 0, 0},
  };
  const float bound = std::pow(10.0f, LoudnessNormalizer::max_gain_db / 20.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = heard_audio(c.room_db, c.pieces);
    auto levelled = level(input);
    float peak = 0;
    for (float sample : levelled.out) peak = std::max(peak, std::fabs(sample));
    EXPECT_LE(peak, LoudnessNormalizer::ceiling);
    EXPECT_LE(levelled.highest_gain, bound * 1.0001f);
    EXPECT_GE(decibels(levelled.last_gain), c.lowest_last_gain_db - 0.01);
    EXPECT_LE(decibels(levelled.last_gain), c.highest_last_gain_db + 0.01);

    // Every sentence after a pause starts at its own level beside the rest of it: its first
    // 300 ms are raised or lowered as the rest is, within 3 dB.
    double at = 0;
    for (std::size_t i = 0; i < c.pieces.size(); at += c.pieces[i].seconds, ++i) {
      if (c.pieces[i].kind != Heard::talker || i == 0) continue;
      const double onset = at, end = at + c.pieces[i].seconds;
      double source = decibels(rms_between(input, onset, onset + 0.3) / rms_between(input, onset + 0.3, end));
      double saved = decibels(rms_between(levelled.out, onset, onset + 0.3) / rms_between(levelled.out, onset + 0.3, end));
      EXPECT_NEAR(saved, source, 3.0) << "the sentence at " << onset << " s";
    }
  }
}

TEST(LoudnessNormalizer, brings_a_steady_talker_to_about_minus_23_lufs) {
  std::vector<Heard> pieces;
  for (int i = 0; i < 12; ++i) pieces.insert(pieces.end(), {{Heard::talker, 4, -38}, {Heard::room, 1}});
  auto levelled = level(heard_audio(-65, pieces));
  EXPECT_NEAR(loudness_between(levelled.out, 40, 60), LoudnessNormalizer::target_lufs, 2.0);
}

// The limiter lowers the gain over the 10 ms before a peak and raises it again after, where a
// clip would flatten the peak's samples alone; what stays under the ceiling passes untouched.
TEST(LoudnessNormalizer, limits_a_peak_by_a_gradual_gain_ahead_of_it_not_a_clip) {
  const double burst_at = 0.3;
  auto input = sine(1000, 0.5, leveller_rate, leveller_rate);
  const auto burst = static_cast<std::size_t>(burst_at * leveller_rate);
  for (std::size_t i = burst; i < burst + 480; ++i) input[i] *= 3.0f;  // peaks of 1.5
  auto levelled = level(input);
  // The factor applied to each sample: the tone's level is steady, so the leveller's gain is 1.
  std::vector<std::pair<std::size_t, double>> factors;
  for (std::size_t i = 0; i < input.size(); ++i)
    if (std::fabs(input[i]) > 0.1f) factors.emplace_back(i, levelled.out[i] / input[i]);
  const double deepest = LoudnessNormalizer::ceiling / 1.5;
  for (std::size_t k = 0; k < factors.size(); ++k) {
    auto [i, factor] = factors[k];
    EXPECT_LE(std::fabs(levelled.out[i]), LoudnessNormalizer::ceiling);
    EXPECT_LE(factor, 1.0 + 1e-6);
    if (i + 480 < burst) {
      EXPECT_EQ(factor, 1.0) << i;
    }
    if (i > burst + leveller_rate / 2) {
      EXPECT_NEAR(factor, 1.0, 1e-4) << i;
    }
    // No step: the factor changes by at most the ramp's slope from one sample to the next.
    if (k > 0) {
      EXPECT_LE(std::fabs(factor - factors[k - 1].second), (1 - deepest) / 480 * (i - factors[k - 1].first) * 1.01 + 1e-6) << i;
    }
  }
  auto factor_at = [&](double seconds) {
    auto i = static_cast<std::size_t>(seconds * leveller_rate);
    return std::lower_bound(factors.begin(), factors.end(), std::pair<std::size_t, double>{i, -1e9})->second;
  };
  EXPECT_LT(factor_at(burst_at - 0.005), 0.85);  // already lowered 5 ms ahead of the peak
  EXPECT_GT(factor_at(burst_at + 0.3), 0.99);    // and recovered soon after it
}

TEST(LoudnessNormalizer, delays_by_just_under_10_ms) {
  auto normalizer = new_loudness_normalizer(1, 48000);
  ASSERT_TRUE(normalizer) << normalizer.error();
  EXPECT_EQ(normalizer->limiter_length(), 480u);
  std::vector<float> input(1000, 0.0f);
  input[10] = 0.5f;
  auto out = normalize_loudness_r128(*normalizer, input);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i == 10 + leveller_delay ? 0.5f : 0.0f) << i;
  EXPECT_TRUE(normalize_loudness_r128(*normalizer, {}).empty());
}

TEST(ResamplerQuality, longer_filters_for_larger_rate_changes) {
  struct Case {
    std::uint32_t from;
    unsigned sinc_len;
    Interpolation interpolation;
  };
  std::vector<Case> cases = {{44100, 256, Interpolation::Linear}, {32000, 384, Interpolation::Cubic},
                             {24000, 512, Interpolation::Cubic},  {16000, 512, Interpolation::Cubic},
                             {88200, 384, Interpolation::Linear}, {96000, 512, Interpolation::Cubic}};
  for (const auto& c : cases) {
    auto quality = resampler_quality(48000.0 / c.from);
    EXPECT_EQ(quality.sinc_len, c.sinc_len) << c.from;
    EXPECT_EQ(quality.interpolation, c.interpolation) << c.from;
  }
  EXPECT_EQ(resampler_quality(48000.0 / 44100).description, "Small upsampling (sinc_len=256, Linear)");
  EXPECT_EQ(resampler_quality(16000.0 / 48000).log_prefix, "Anti-aliased downsampling: ");
}

TEST(ResampleAudio, keeps_length_frequency_and_level_of_a_tone) {
  struct Case {
    std::uint32_t from;
    std::uint32_t to;
  };
  for (auto [from, to] : std::vector<Case>{{44100, 48000}, {48000, 16000}, {16000, 48000}}) {
    auto tone = sine(440, 0.5, from, from);
    auto out = downsample_anti_aliased(tone, from, to);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), to) << from << "→" << to;
    EXPECT_NEAR(measured_frequency(*out, to), 440, 2) << from << "→" << to;
    EXPECT_NEAR(rms(std::span(*out).subspan(to / 10, to * 8 / 10)), 0.5 / std::sqrt(2.0), 0.01);
  }
  std::vector<float> some{0.1f, 0.2f};
  EXPECT_EQ(resample_audio(some, 16000, 16000), some);
  EXPECT_TRUE(resample_audio({}, 16000, 48000).empty());
  // A rate of 0 cannot be resampled: the input comes back unchanged.
  EXPECT_EQ(resample_audio(some, 0, 48000), some);
}

// The buffer goes through soxr a block at a time, taking a block of output at a time, to keep its
// queues small; the samples must be the very ones soxr's one-shot call gives for the whole
// buffer, across the edges of the input's and the output's blocks.
TEST(ResampleAudio, gives_the_samples_of_one_pass_over_the_whole_buffer) {
  for (std::uint32_t from : {48000u, 44100u, 22050u, 8000u}) {
    for (std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{16383}, std::size_t{16385},
                               std::size_t{65537}, std::size_t{200003}, std::size_t{2'646'000}}) {
      auto input = sine(440, 0.5, from, length);
      for (std::size_t i = 0; i < length; i += 97) input[i] += 0.3f;  // broadband clicks
      auto out = downsample_anti_aliased(input, from, 16000);
      ASSERT_TRUE(out) << out.error();
      const double ratio = 16000.0 / from;
      soxr_quality_spec_t quality = soxr_quality_spec(ratio >= 2.0 || ratio <= 0.5 ? SOXR_VHQ : SOXR_HQ, 0);
      quality.passband_end = resampler_cutoff;
      auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      std::vector<float> whole(static_cast<std::size_t>(std::llround(length * ratio)));
      std::size_t produced = 0;
      if (!whole.empty()) {
        ASSERT_EQ(soxr_oneshot(from, 16000, 1, input.data(), length, nullptr, whole.data(), whole.size(), &produced,
                               &io, &quality, nullptr),
                  nullptr);
      }
      whole.resize(produced);
      EXPECT_EQ(*out, whole) << from << " Hz, " << length << " samples";
    }
  }
}

TEST(PersistentResampler, resamples_a_stream_fed_in_fixed_chunks_as_one_signal) {
  auto resampler = PersistentResampler::create(44100, 48000, 512);
  ASSERT_TRUE(resampler) << resampler.error();
  auto tone = sine(1000, 0.5, 44100, 512 * 200);
  std::vector<float> out;
  for (std::size_t at = 0; at < tone.size(); at += 512) {
    auto chunk = resampler->process(std::span(tone).subspan(at, 512));
    ASSERT_TRUE(chunk) << chunk.error();
    out.insert(out.end(), chunk->begin(), chunk->end());
  }
  double expected = tone.size() * 48000.0 / 44100;
  EXPECT_NEAR(double(out.size()), expected, 1200);  // less only by the filter's delay (under 25 ms)
  EXPECT_NEAR(measured_frequency(std::span(out).subspan(2000), 48000), 1000, 3);
  EXPECT_NEAR(rms(std::span(out).subspan(2000)), 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_FALSE(resampler->process(std::span(tone).first(320)));
}

TEST(PersistentResampler, gives_soxrs_own_stream_and_releases_low_capture_rates_sooner) {
  // Each rate fed in the capture's chunks of 512 beside a soxr stream of its quality with soxr's
  // default blocks: the very same samples, and how much of the audio fed either holds back at most.
  struct Case {
    std::uint32_t from;
    unsigned long recipe;
    double held_ms;  // at most, the stream's own
  };
  for (const auto& c : std::vector<Case>{{16000, SOXR_VHQ, 70}, {12000, SOXR_VHQ, 70}, {24000, SOXR_VHQ, 40},
                                         {22050, SOXR_VHQ, 40}, {44100, SOXR_MQ, 25}}) {
    SCOPED_TRACE(c.from);
    auto ours = PersistentResampler::create(c.from, 48000, 512);
    ASSERT_TRUE(ours) << ours.error();
    soxr_quality_spec_t quality = soxr_quality_spec(c.recipe, 0);
    quality.passband_end = resampler_cutoff;
    auto io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_error_t error = nullptr;
    std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(&soxr_delete)> theirs(
        soxr_create(c.from, 48000, 1, &error, &io, &quality, nullptr), &soxr_delete);
    ASSERT_EQ(error, nullptr);
    auto input = sine(440, 0.5, c.from, 512 * (c.from / 100));
    for (std::size_t i = 0; i < input.size(); i += 97) input[i] += 0.3f;  // broadband clicks
    const double ratio = 48000.0 / c.from;
    std::vector<float> mine, default_blocks;
    double mine_held = 0, default_held = 0;
    for (std::size_t at = 0; at < input.size(); at += 512) {
      auto out = ours->process(std::span(input).subspan(at, 512));
      ASSERT_TRUE(out) << out.error();
      mine.insert(mine.end(), out->begin(), out->end());
      for (std::size_t taken_all = 0; taken_all < 512;) {
        std::vector<float> room(2048);
        std::size_t taken = 0, made = 0;
        ASSERT_EQ(soxr_process(theirs.get(), input.data() + at + taken_all, 512 - taken_all, &taken, room.data(),
                               room.size(), &made),
                  nullptr);
        taken_all += taken;
        default_blocks.insert(default_blocks.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(made));
        if (taken == 0 && made == 0) break;
      }
      const double fed = static_cast<double>(at + 512) * ratio;
      if (at >= c.from) {  // past the filter's start
        mine_held = std::max(mine_held, (fed - static_cast<double>(mine.size())) / 48.0);
        default_held = std::max(default_held, (fed - static_cast<double>(default_blocks.size())) / 48.0);
      }
    }
    ASSERT_GE(mine.size(), default_blocks.size());
    EXPECT_TRUE(std::equal(default_blocks.begin(), default_blocks.end(), mine.begin()));
    EXPECT_LE(mine_held, c.held_ms) << "soxr's default blocks hold back " << default_held << " ms";
  }
}

TEST(TitleHasDate, finds_iso_dates_and_day_month_year) {
  struct Case {
    const char* name;
    bool has_date;
  };
  std::vector<Case> cases = {
      {"Review 2024-05-01", true},  {"Review 15-Mar-2024", true}, {"Review 2024-5-1", false},
      {"Review 15-mar-2024", false}, {"-Mar-2024 review", false}, {"Review Mar-2024", false},
      {"9999-99-99", true},          {"x-Mar-2024 1-Mar-2024", true}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(title_has_date(c.name), c.has_date) << c.name;
}

TEST(CreateMeetingFolder, dates_the_name_and_numbers_a_taken_one) {
  testing::TempDir base;
  auto first = create_meeting_folder(base.path(), "Team sync", true);
  auto second = create_meeting_folder(base.path(), "Team sync", false);
  ASSERT_TRUE(first && second);
  std::string name = first->filename().string();
  ASSERT_TRUE(name.starts_with("Team sync_")) << name;
  EXPECT_TRUE(title_has_date(name));
  // Both in the same minute, unless the minute turned in between.
  if (second->filename().string().starts_with(name)) {
    EXPECT_EQ(second->filename().string(), name + "-2");
  }
  EXPECT_TRUE(std::filesystem::is_directory(*first / ".checkpoints"));
  EXPECT_FALSE(std::filesystem::exists(*second / ".checkpoints"));

  auto dated = create_meeting_folder(base.path(), "Weekly 2024-05-01", false);
  auto again = create_meeting_folder(base.path(), "Weekly 2024-05-01", false);
  EXPECT_EQ(dated->filename(), "Weekly 2024-05-01");
  EXPECT_EQ(again->filename(), "Weekly 2024-05-01-2");

  // A long title is cut on a character boundary; the folder keeps a date and fits a file name.
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "会";
  const std::vector<std::string> titles{chinese, std::string(300, 'a'), std::string(250, 'b').append(" 2024-05-01")};
  for (const auto& title : titles) {
    auto made = create_meeting_folder(base.path(), title, true);
    ASSERT_TRUE(made) << made.error();
    auto folder_name = made->filename().string();
    EXPECT_LE(folder_name.size(), 255u);
    EXPECT_TRUE(title_has_date(folder_name)) << folder_name;
    EXPECT_EQ(utf8_lossy(folder_name), folder_name);
    EXPECT_EQ(folder_name.substr(0, 3), title.substr(0, 3));
  }

  std::ofstream(base.path() / "blocker") << "x";
  EXPECT_FALSE(create_meeting_folder(base.path() / "blocker", "x", false));
}

// Cut at 200 bytes, a letter goes whole with its accents or virama, or not at all: never a bare
// base letter that reads as another word, nor a lone mark.
TEST(CreateMeetingFolder, a_long_title_is_cut_between_whole_letters) {
  struct Case {
    std::string title;
    std::string head;
  };
  const Case cases[] = {
      {std::string(199, 'a') + "e\u0301", std::string(199, 'a')},
      {std::string(197, 'a') + "\u0915\u094D", std::string(197, 'a')},
      {std::string(194, 'a') + "\u0915\u094D\u0937", std::string(194, 'a')},
      {std::string(196, 'a') + "\u200C\u0628", std::string(196, 'a')},
  };
  for (const auto& c : cases) {
    auto name = meeting_folder_name(c.title);
    EXPECT_TRUE(name.starts_with(c.head + "_")) << name;
    EXPECT_EQ(name.size(), c.head.size() + std::string_view("_YYYY-MM-DD_HH-MM").size()) << name;
  }
}

// Two savers of one title at once (a recording stopped as an import of the same name finishes)
// each get a folder of their own: neither writes into the other's.
TEST(CreateMeetingFolder, savers_at_the_same_moment_never_share_a_folder) {
  constexpr int savers = 8;
  for (int round = 0; round < 20; ++round) {
    testing::TempDir base;
    std::vector<std::expected<std::filesystem::path, std::string>> made(savers);
    std::latch start(savers);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < savers; ++i)
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          made[i] = create_meeting_folder(base.path(), "Weekly 2024-05-01", false);
        });
    }
    std::set<std::filesystem::path> folders;
    for (const auto& folder : made) {
      ASSERT_TRUE(folder) << folder.error();
      folders.insert(*folder);
    }
    ASSERT_EQ(folders.size(), std::size_t(savers)) << "round " << round;
  }
}

}  // namespace
}  // namespace tovrinax::audio
