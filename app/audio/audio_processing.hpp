// Sample-level helpers shared by capture, import and transcription: mono downmixing, the
// microphone's high-pass filter and loudness leveller, resampling, and the naming and creation of
// a new meeting's folder. All samples are 32-bit floats, nominally in -1.0 … 1.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::audio {

// Each frame of `channels` interleaved samples becomes the mean of its first two samples (the
// first one alone for mono); a trailing incomplete frame still yields one sample.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

// First-order (RC) high-pass filter whose state carries over between buffers.
struct HighPassFilter {
  float sample_rate = 0;
  float cutoff_hz = 0;
  float alpha = 0;  // RC / (RC + dt)
  float prev_input = 0;
  float prev_output = 0;
};

HighPassFilter new_high_pass_filter(float cutoff_hz, float sample_rate);
std::vector<float> apply_high_pass(HighPassFilter& filter, std::span<const float> samples);

// Brings a microphone towards -23 LUFS and keeps its peaks under -1 dBFS, without ever clipping.
// The gain follows the level of speech only: blocks of 100 ms, K-weighted, that stand 10 dB above
// the quietest block of the last 10 s of sound (and above -60 LUFS) and rise and fall as syllables
// do, where a steady sound holds its level. It starts at 1, moves at most 1 dB per second of
// speech, ramped sample by sample, never above +20 dB, and holds still through anything else, so
// the first words after a pause get the gain the last words had. A limiter that sees 10 ms ahead
// lowers the gain gradually over those 10 ms before a peak and lets it recover over about 50 ms
// after, instead of clipping the peak.
class LoudnessNormalizer {
 public:
  static constexpr float ceiling = 0.8912509f;  // -1 dBFS
  static constexpr double target_lufs = -23.0;
  static constexpr float max_gain_db = 20.0f;

  LoudnessNormalizer(LoudnessNormalizer&&) noexcept;
  LoudnessNormalizer& operator=(LoudnessNormalizer&&) noexcept;
  ~LoudnessNormalizer();

  // The gain the last sample got before the limiter.
  float gain() const { return gain_; }
  std::size_t limiter_length() const { return delay_.size(); }

 private:
  struct Meter;
  LoudnessNormalizer(std::unique_ptr<Meter> meter, std::uint32_t channels, std::uint32_t sample_rate);
  friend std::expected<LoudnessNormalizer, std::string> new_loudness_normalizer(std::uint32_t, std::uint32_t);
  friend std::vector<float> normalize_loudness_r128(LoudnessNormalizer&, std::span<const float>);
  bool heard_speech(double level);
  void measure_block();
  float limit(float gained);

  std::unique_ptr<Meter> meter_;
  std::uint32_t channels_ = 1;
  // Raw samples waiting for the meter, a 100 ms block at a time.
  std::vector<float> block_;
  std::size_t block_samples_ = 1;
  // The levels of the last 10 s of blocks, for the room's level.
  std::vector<double> recent_levels_;
  std::size_t recent_count_ = 0;
  std::size_t recent_position_ = 0;
  // The mean energy of the speech heard, over about its last 5 s.
  double speech_energy_ = 0;
  std::size_t speech_blocks_ = 0;
  float gain_db_ = 0;
  float gain_ = 1.0f;
  float gain_step_ = 0;
  std::size_t ramp_left_ = 0;
  // The limiter: the gained samples delayed by its length - 1, the running minimum of the factor
  // each needs (value and sample number, oldest first), and the factors released and averaged.
  std::vector<float> delay_;
  std::vector<float> hold_values_;
  std::vector<std::uint64_t> hold_numbers_;
  std::size_t hold_first_ = 0;
  std::size_t hold_count_ = 0;
  float released_ = 1.0f;
  float release_ = 0;
  std::vector<float> smoothed_;
  double smoothed_sum_ = 0;
  std::size_t reduced_ = 0;
  std::size_t position_ = 0;
  std::uint64_t written_ = 0;
};

// Fails with "Failed to create EBU R128 normalizer: {}" when the meter cannot be created.
std::expected<LoudnessNormalizer, std::string> new_loudness_normalizer(std::uint32_t channels,
                                                                       std::uint32_t sample_rate);
// Output sample n is input sample n - (limiter length - 1), gained and limited: a new normaliser
// first gives limiter length - 1 zeros (479 at 48000 Hz).
std::vector<float> normalize_loudness_r128(LoudnessNormalizer& normalizer, std::span<const float> samples);

// ---- resampling ------------------------------------------------------------------------------

enum class Interpolation { Linear, Cubic };

// The resampler chosen for a rate ratio (target / source): longer filters where aliasing or
// imaging would be audible.
struct ResamplerQuality {
  unsigned sinc_len = 0;  // also the oversampling factor
  Interpolation interpolation = Interpolation::Linear;
  std::string_view description;   // "High-quality upsampling (sinc_len=512, Cubic interpolation)"
  std::string_view log_prefix;    // "High-quality upsampling: "
};

ResamplerQuality resampler_quality(double ratio);

// Cut-off of every resampler: 95 % of the lower rate's Nyquist frequency.
inline constexpr double resampler_cutoff = 0.95;

// A resampler for one mono stream, fed in fixed chunks; the filter's state runs across chunks,
// so a stream is resampled as one continuous signal.
class PersistentResampler {
 public:
  PersistentResampler(PersistentResampler&&) noexcept;
  PersistentResampler& operator=(PersistentResampler&&) noexcept;
  ~PersistentResampler();

  static std::expected<PersistentResampler, std::string> create(std::uint32_t from_rate, std::uint32_t to_rate,
                                                                std::size_t chunk_frames);
  // Exactly `chunk_frames` samples in; whatever the filter releases out (none at first, while
  // the filter fills).
  std::expected<std::vector<float>, std::string> process(std::span<const float> chunk);
  std::size_t chunk_frames() const { return chunk_frames_; }
  const ResamplerQuality& quality() const { return quality_; }

 private:
  struct Handle;
  PersistentResampler(std::unique_ptr<Handle> handle, std::size_t chunk_frames, double ratio, ResamplerQuality quality);
  std::unique_ptr<Handle> handle_;
  std::size_t chunk_frames_ = 0;
  double ratio_ = 1.0;
  ResamplerQuality quality_;
};

// The whole buffer resampled at once, latency compensated: the output covers the same stretch of
// time as the input (round(n × ratio) samples). Equal rates copy; empty input gives empty output.
std::expected<std::vector<float>, std::string> downsample_anti_aliased(std::span<const float> samples,
                                                                       std::uint32_t from_rate,
                                                                       std::uint32_t to_rate);
// The same, never failing: on a failure the input comes back unchanged (at its own rate).
std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate);

// ---- meeting folders -------------------------------------------------------------------------

// True when the name holds "dddd-dd-dd", or "d-Mon-dddd" with an English month abbreviation
// (case-sensitive) that does not start the name.
bool title_has_date(std::string_view name);

// The name of a new meeting's folder: "<title>_<YYYY-MM-DD_HH-MM>" (now, local time), or the title
// alone when it holds a date; and its `attempt`th form, "-2", "-3", … from the second on, for when
// the name is taken.
std::string meeting_folder_name(std::string_view title);
std::string meeting_folder_name_at(const std::string& folder_name, int attempt);

// Creates the folder of that name in `base`, its first free form, with ".checkpoints" inside it
// when asked.
std::expected<std::filesystem::path, std::string> create_meeting_folder(const std::filesystem::path& base,
                                                                       std::string_view title,
                                                                       bool with_checkpoints);

}  // namespace tovrinax::audio
