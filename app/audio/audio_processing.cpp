#include "audio/audio_processing.hpp"

#include "core/log.hpp"
#include "platform/shared_library.hpp"
#include "records/local_time.hpp"
#include "records/text_basics.hpp"
#include "records/utf8.hpp"
#include "records/word_cut.hpp"

#include <ebur128.h>
#include <soxr.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <optional>
#include <ctime>
#include <memory>
#include <limits>
#include <numbers>
#include <system_error>
#include <type_traits>

namespace tovrinax::audio {
namespace {
constexpr std::string_view audio_processing_log = "app_lib::audio::audio_processing";
}

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  const std::size_t used = std::min<std::size_t>(channels, 2);
  const float divisor = static_cast<float>(used);
  std::vector<float> mono;
  mono.reserve((samples.size() + channels - 1) / channels);
  for (std::size_t frame = 0; frame < samples.size(); frame += channels) {
    float sum = samples[frame];
    if (used == 2 && frame + 1 < samples.size()) sum += samples[frame + 1];
    mono.push_back(sum / divisor);
  }
  return mono;
}

// ---- high-pass filter ------------------------------------------------------------------------

HighPassFilter new_high_pass_filter(float cutoff_hz, float sample_rate) {
  LOG_INFO(audio_processing_log, "Initializing high-pass filter: cutoff={}Hz @ {}Hz", cutoff_hz, sample_rate);
  float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * cutoff_hz);
  float dt = 1.0f / sample_rate;
  return HighPassFilter{.sample_rate = sample_rate, .cutoff_hz = cutoff_hz, .alpha = rc / (rc + dt)};
}

std::vector<float> apply_high_pass(HighPassFilter& filter, std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (float x : samples) {
    float y = ((filter.prev_output + x) - filter.prev_input) * filter.alpha;
    // The tail after the input falls silent decays into the floats too small to be sound, and at
    // the smallest of them alpha rounds it back to itself: it would stay there for good, so that
    // nothing after the filter ever heard silence again, and be slow arithmetic for every stage.
    if (std::fabs(y) < std::numeric_limits<float>::min()) y = 0.0f;
    filter.prev_input = x;
    filter.prev_output = y;
    out.push_back(y);
  }
  return out;
}

// ---- loudness leveller -------------------------------------------------------------------------

namespace {
// Speech stands this far above the room's quietest block of the last `room_blocks` (10 s), the
// room taken as no quieter than `quietest_room_lufs`; and it rises and falls from syllable to
// syllable: where a block of the last second is above that gate, it differs from the one before
// or after by `speech_swing_db` or more (the median of at least `least_swings` such steps, what
// lies under the gate counted at the gate). A steady sound (a fan, a hum, the hiss after a muted
// microphone) holds its level, its one step up when it starts outvoted, and a click is two steps.
constexpr double speech_above_room_db = 10.0;
constexpr double quietest_room_lufs = -70.0;
constexpr std::size_t room_blocks = 100;
constexpr double speech_swing_db = 3.0;
constexpr std::size_t swing_blocks = 10;
constexpr std::size_t least_swings = 5;
// Blocks of speech the level's mean runs over: long enough that a loud word or a click moves it
// little, short enough to follow a new talker within a few sentences.
constexpr std::size_t speech_level_blocks = 50;
// The gain's step per 100 ms block of speech, 1 dB a second: slow enough that a sentence's first
// 300 ms and its rest get gains within 3 dB of each other, whichever way the gain moves; the
// limiter holds the peaks of a talker suddenly louder in the meantime.
constexpr float gain_step_db = 0.1f;
constexpr float limiter_release_seconds = 0.05f;

float decibels_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }
}  // namespace

struct LoudnessNormalizer::Meter {
  ebur128_state* state = nullptr;
  ~Meter() {
    if (state) ebur128_destroy(&state);
  }
};

LoudnessNormalizer::LoudnessNormalizer(std::unique_ptr<Meter> meter, std::uint32_t channels,
                                       std::uint32_t sample_rate)
    : meter_(std::move(meter)), channels_(std::max<std::uint32_t>(channels, 1)) {
  block_samples_ = std::max<std::size_t>(sample_rate / 10, 1) * channels_;
  block_.reserve(block_samples_);
  recent_levels_.assign(room_blocks, 0.0);
  std::size_t length = sample_rate / 100;
  if (length < 2) length = 1;
  delay_.assign(length, 0.0f);
  hold_values_.assign(length, 1.0f);
  hold_numbers_.assign(length, 0);
  smoothed_.assign(length, 1.0f);
  smoothed_sum_ = static_cast<double>(length);
  release_ = std::exp(-1.0f / (limiter_release_seconds * static_cast<float>(std::max<std::uint32_t>(sample_rate, 1))));
}

LoudnessNormalizer::LoudnessNormalizer(LoudnessNormalizer&&) noexcept = default;
LoudnessNormalizer& LoudnessNormalizer::operator=(LoudnessNormalizer&&) noexcept = default;
LoudnessNormalizer::~LoudnessNormalizer() = default;

std::expected<LoudnessNormalizer, std::string> new_loudness_normalizer(std::uint32_t channels,
                                                                       std::uint32_t sample_rate) {
  auto meter = std::make_unique<LoudnessNormalizer::Meter>();
  // Only the loudness of the last 100 ms is read: no integrated loudness, no peak, so the meter
  // keeps no history of a recording that runs for hours.
  meter->state = ebur128_init(channels, sample_rate, EBUR128_MODE_M);
  if (!meter->state)
    return std::unexpected(fmt::format("Failed to create EBU R128 normalizer: no loudness meter for {} channel(s) at {} Hz",
                                       channels, sample_rate));
  return LoudnessNormalizer(std::move(meter), channels, sample_rate);
}

namespace {
std::string_view meter_error_name(int code) {
  switch (code) {
    case EBUR128_ERROR_NOMEM: return "NoMem";
    case EBUR128_ERROR_INVALID_MODE: return "Invalid Mode";
    case EBUR128_ERROR_INVALID_CHANNEL_INDEX: return "Invalid Channel Index";
    default: return "Unknown";
  }
}
}  // namespace

// Keeps the block's level among the recent ones; answers whether the block is speech.
bool LoudnessNormalizer::heard_speech(double level) {
  const std::size_t size = recent_levels_.size();
  const double gate = recent_count_ == 0 ? HUGE_VAL
                                         : *std::min_element(recent_levels_.begin(), recent_levels_.begin() + static_cast<std::ptrdiff_t>(recent_count_)) +
                                               speech_above_room_db;
  recent_levels_[recent_position_] = std::max(level, quietest_room_lufs);
  recent_count_ = std::min(recent_count_ + 1, size);
  std::array<double, swing_blocks> swings{};
  std::size_t swing_count = 0;
  for (std::size_t back = 1; back < std::min(recent_count_, swing_blocks + 1); ++back) {
    double later = recent_levels_[(recent_position_ + size - back + 1) % size];
    double earlier = recent_levels_[(recent_position_ + size - back) % size];
    if (earlier >= gate || later >= gate) swings[swing_count++] = std::fabs(std::max(later, gate) - std::max(earlier, gate));
  }
  recent_position_ = (recent_position_ + 1) % size;
  if (level < gate || swing_count < least_swings) return false;
  auto middle = swings.begin() + static_cast<std::ptrdiff_t>(swing_count / 2);
  std::nth_element(swings.begin(), middle, swings.begin() + static_cast<std::ptrdiff_t>(swing_count));
  return *middle >= speech_swing_db;
}

// One block of raw samples measured: the gain's next step, ramped over the next block.
void LoudnessNormalizer::measure_block() {
  int added = ebur128_add_frames_float(meter_->state, block_.data(), block_.size() / channels_);
  block_.clear();
  if (added != EBUR128_SUCCESS) {
    LOG_WARN(audio_processing_log, "Failed to add frames to EBU R128: {}", meter_error_name(added));
    return;
  }
  double level = 0;
  if (ebur128_loudness_window(meter_->state, 100, &level) != EBUR128_SUCCESS) return;
  // Digital silence (minus infinity: a muted microphone) tells nothing of the room.
  if (!std::isfinite(level) || !heard_speech(level)) return;

  speech_blocks_ = std::min(speech_blocks_ + 1, speech_level_blocks);
  speech_energy_ += (std::pow(10.0, level / 10.0) - speech_energy_) / static_cast<double>(speech_blocks_);
  float wanted = std::min(static_cast<float>(target_lufs - 10.0 * std::log10(speech_energy_)), max_gain_db);
  gain_db_ = std::clamp(wanted, gain_db_ - gain_step_db, gain_db_ + gain_step_db);
  ramp_left_ = block_samples_;
  gain_step_ = (decibels_to_gain(gain_db_) - gain_) / static_cast<float>(ramp_left_);
}

// Each gained sample needs a factor that keeps it under the ceiling. The sample leaving the delay
// gets the mean, over the last `length` samples written, of the lowest need among the `length`
// samples up to each (eased back towards 1 after a peak): every one of these covers the leaving
// sample, so their mean does too, and the gain ramps down over the 10 ms before a peak instead of
// stepping at it.
float LoudnessNormalizer::limit(float gained) {
  const std::size_t length = delay_.size();
  // Ring positions without a division: a sample's few steps would otherwise cost more than the rest.
  auto wrap = [length](std::size_t at) { return at >= length ? at - length : at; };
  float magnitude = std::fabs(gained);
  float needed = magnitude > ceiling ? ceiling / magnitude : 1.0f;
  const std::uint64_t number = written_++;
  while (hold_count_ > 0 && hold_values_[wrap(hold_first_ + hold_count_ - 1)] >= needed) --hold_count_;
  hold_values_[wrap(hold_first_ + hold_count_)] = needed;
  hold_numbers_[wrap(hold_first_ + hold_count_)] = number;
  ++hold_count_;
  while (hold_numbers_[hold_first_] + length <= number) {
    hold_first_ = wrap(hold_first_ + 1);
    --hold_count_;
  }
  released_ = std::min(hold_values_[hold_first_], 1.0f - (1.0f - released_) * release_);

  float left = smoothed_[position_];
  smoothed_[position_] = released_;
  reduced_ = reduced_ + (released_ < 1.0f) - (left < 1.0f);
  smoothed_sum_ = reduced_ == 0 ? static_cast<double>(length) : smoothed_sum_ + released_ - left;
  delay_[position_] = gained;
  position_ = wrap(position_ + 1);
  float out = delay_[position_] * static_cast<float>(std::min(smoothed_sum_ / static_cast<double>(length), 1.0));
  // Only the rounding of the running sum can take a sample past the ceiling.
  return std::fabs(out) > ceiling ? std::copysign(ceiling, out) : out;
}

std::vector<float> normalize_loudness_r128(LoudnessNormalizer& normalizer, std::span<const float> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  auto& n = normalizer;
  for (float x : samples) {
    if (n.ramp_left_ > 0) {
      n.gain_ = --n.ramp_left_ == 0 ? decibels_to_gain(n.gain_db_) : n.gain_ + n.gain_step_;
    }
    out.push_back(n.limit(x * n.gain_));
    n.block_.push_back(x);
    if (n.block_.size() == n.block_samples_) n.measure_block();
  }
  return out;
}

// ---- resampling --------------------------------------------------------------------------------

ResamplerQuality resampler_quality(double ratio) {
  if (ratio >= 2.0)
    return {512, Interpolation::Cubic, "High-quality upsampling (sinc_len=512, Cubic interpolation)",
            "High-quality upsampling: "};
  if (ratio >= 1.5) return {384, Interpolation::Cubic, "Moderate upsampling (sinc_len=384, Cubic)", "Moderate upsampling: "};
  if (ratio > 1.0) return {256, Interpolation::Linear, "Small upsampling (sinc_len=256, Linear)", "Small upsampling: "};
  if (ratio > 0.5)
    return {384, Interpolation::Linear, "Moderate downsampling (sinc_len=384, Linear)", "Moderate downsampling: "};
  return {512, Interpolation::Cubic, "Anti-aliased downsampling (sinc_len=512, Cubic)", "Anti-aliased downsampling: "};
}

namespace {

// libsoxr is mapped at its first use, not at the program's start: it brings libgomp, which reads
// how its threads wait (GOMP_SPINCOUNT, OMP_WAIT_POLICY) once, as it initializes, and the program sets that
// before anything is mapped (whisper::prepare_whisper_environment).
struct SoxrFunctions {
  decltype(&::soxr_quality_spec) quality_spec = nullptr;
  decltype(&::soxr_io_spec) io_spec = nullptr;
  decltype(&::soxr_create) create = nullptr;
  decltype(&::soxr_process) process = nullptr;
  decltype(&::soxr_delete) destroy = nullptr;
  decltype(&::soxr_runtime_spec) runtime_spec = nullptr;
};

std::expected<const SoxrFunctions*, std::string> soxr_functions() {
  // A function-local static: the first caller loads, every other waits for it, once per process.
  static const std::expected<SoxrFunctions, std::string> loaded = []() -> std::expected<SoxrFunctions, std::string> {
    constexpr const char* soname = "libsoxr.so.0";
    auto handle = platform::open_shared_library(soname);
    if (!handle) {
      LOG_ERROR(audio_processing_log, "Resampling is unavailable: {}", handle.error());
      return std::unexpected(fmt::format("{} could not be loaded: {}", soname, handle.error()));
    }
    SoxrFunctions f;
    std::string error;
    platform::resolve_function(*handle, "libsoxr", "soxr_quality_spec", f.quality_spec, error);
    platform::resolve_function(*handle, "libsoxr", "soxr_io_spec", f.io_spec, error);
    platform::resolve_function(*handle, "libsoxr", "soxr_create", f.create, error);
    platform::resolve_function(*handle, "libsoxr", "soxr_process", f.process, error);
    platform::resolve_function(*handle, "libsoxr", "soxr_delete", f.destroy, error);
    platform::resolve_function(*handle, "libsoxr", "soxr_runtime_spec", f.runtime_spec, error);
    if (!error.empty()) return std::unexpected(error);
    return f;
  }();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

// The longer sinc tables of the quality table become soxr's more precise filters; every filter
// keeps 95 % of the lower Nyquist frequency and uses linear phase.
soxr_quality_spec_t soxr_quality(const SoxrFunctions& soxr, const ResamplerQuality& quality) {
  unsigned long recipe = quality.sinc_len >= 512 ? SOXR_VHQ : quality.sinc_len >= 384 ? SOXR_HQ : SOXR_MQ;
  soxr_quality_spec_t spec = soxr.quality_spec(recipe, 0);
  spec.passband_end = resampler_cutoff;
  return spec;
}

// A stream's resampler releases a stage's output only once that stage's DFT block is full. For the
// low rates of headsets and telephone-grade capture, a block of half soxr's default size gives the
// very samples of the default (compared sample for sample), released after half the audio: about
// 40 ms on average instead of 85 ms for 16 kHz. Other rates keep soxr's default, which a smaller
// block would change.
std::optional<unsigned> stream_dft_size_log2(std::uint32_t from_rate, std::uint32_t to_rate) {
  if (to_rate != 48000) return std::nullopt;
  switch (from_rate) {
    case 12000:
    case 16000: return 12;
    case 22050:
    case 24000: return 11;
    default: return std::nullopt;
  }
}

}  // namespace

struct PersistentResampler::Handle {
  const SoxrFunctions* functions = nullptr;
  soxr_t soxr = nullptr;
  ~Handle() {
    if (soxr) functions->destroy(soxr);
  }
};

PersistentResampler::PersistentResampler(std::unique_ptr<Handle> handle, std::size_t chunk_frames, double ratio,
                                         ResamplerQuality quality)
    : handle_(std::move(handle)), chunk_frames_(chunk_frames), ratio_(ratio), quality_(quality) {}
PersistentResampler::PersistentResampler(PersistentResampler&&) noexcept = default;
PersistentResampler& PersistentResampler::operator=(PersistentResampler&&) noexcept = default;
PersistentResampler::~PersistentResampler() = default;

std::expected<PersistentResampler, std::string> PersistentResampler::create(std::uint32_t from_rate,
                                                                            std::uint32_t to_rate,
                                                                            std::size_t chunk_frames) {
  if (from_rate == 0 || to_rate == 0 || chunk_frames == 0)
    return std::unexpected(fmt::format("invalid resampling {} Hz → {} Hz in chunks of {}", from_rate, to_rate, chunk_frames));
  auto soxr = soxr_functions();
  if (!soxr) return std::unexpected(soxr.error());
  double ratio = static_cast<double>(to_rate) / from_rate;
  auto quality = resampler_quality(ratio);
  auto io = (*soxr)->io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  auto q = soxr_quality(**soxr, quality);
  soxr_error_t error = nullptr;
  auto handle = std::make_unique<Handle>();
  handle->functions = *soxr;
  soxr_runtime_spec_t runtime = (*soxr)->runtime_spec(1);
  const auto block = stream_dft_size_log2(from_rate, to_rate);
  if (block) runtime.log2_large_dft_size = *block;
  handle->soxr = (*soxr)->create(from_rate, to_rate, 1, &error, &io, &q, block ? &runtime : nullptr);
  if (error || !handle->soxr) return std::unexpected(std::string(error ? error : "cannot create the resampler"));
  return PersistentResampler(std::move(handle), chunk_frames, ratio, quality);
}

std::expected<std::vector<float>, std::string> PersistentResampler::process(std::span<const float> chunk) {
  if (chunk.size() != chunk_frames_)
    return std::unexpected(fmt::format("wrong number of frames: expected {}, got {}", chunk_frames_, chunk.size()));
  std::vector<float> out;
  std::size_t room = static_cast<std::size_t>(std::ceil(chunk.size() * ratio_)) + 64;
  std::size_t consumed = 0;
  for (;;) {
    std::size_t start = out.size();
    out.resize(start + room);
    std::size_t taken = 0;
    std::size_t produced = 0;
    soxr_error_t error = handle_->functions->process(handle_->soxr, chunk.data() + consumed, chunk.size() - consumed,
                                                     &taken, out.data() + start, room, &produced);
    if (error) return std::unexpected(std::string(error));
    consumed += taken;
    out.resize(start + produced);
    if (consumed == chunk.size() && produced < room) break;
  }
  return out;
}

std::expected<std::vector<float>, std::string> downsample_anti_aliased(std::span<const float> samples,
                                                                       std::uint32_t from_rate,
                                                                       std::uint32_t to_rate) {
  if (samples.empty()) return std::vector<float>{};
  if (from_rate == to_rate) return std::vector<float>(samples.begin(), samples.end());
  if (from_rate == 0 || to_rate == 0)
    return std::unexpected(fmt::format("invalid resampling {} Hz → {} Hz", from_rate, to_rate));
  double ratio = static_cast<double>(to_rate) / from_rate;
  auto quality = resampler_quality(ratio);
  LOG_DEBUG(audio_processing_log, "{}{} Hz → {} Hz (ratio {:.4})", quality.log_prefix, from_rate, to_rate, ratio);
  std::size_t wanted = static_cast<std::size_t>(std::llround(samples.size() * ratio));
  // Too short to yield a sample: soxr must not be handed an empty output buffer (it crashes).
  if (wanted == 0) return std::vector<float>{};
  auto functions = soxr_functions();
  if (!functions) return std::unexpected(functions.error());
  const SoxrFunctions& f = **functions;
  std::vector<float> out(wanted);
  auto io = f.io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  auto q = soxr_quality(f, quality);
  soxr_error_t error = nullptr;
  std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(f.destroy)> soxr(
      f.create(from_rate, to_rate, 1, &error, &io, &q, nullptr), f.destroy);
  if (error || !soxr) return std::unexpected(std::string(error ? error : "cannot create the resampler"));
  // The input goes in a block at a time, then the filter is flushed: soxr gives the very samples it
  // gives for the whole buffer in one call, but its queues hold one block instead of the whole
  // input in double precision (several times the input's own size). Each call also takes at most
  // a block of output: with room for all that is left, soxr moves more through its queues, about
  // 6 % more processor time for the same samples.
  constexpr std::size_t block = 16384;
  std::size_t consumed = 0;
  std::size_t produced = 0;
  while (produced < wanted) {
    const std::size_t offered = std::min(block, samples.size() - consumed);
    const std::size_t room = std::min(block, wanted - produced);
    std::size_t taken = 0;
    std::size_t made = 0;
    error = offered > 0 ? f.process(soxr.get(), samples.data() + consumed, offered, &taken, out.data() + produced,
                                    room, &made)
                        : f.process(soxr.get(), nullptr, 0, nullptr, out.data() + produced, room, &made);
    if (error) return std::unexpected(std::string(error));
    consumed += taken;
    produced += made;
    if (taken == 0 && made == 0) break;  // flushed
  }
  out.resize(produced);
  LOG_DEBUG(audio_processing_log, "Resampling complete: {} samples → {} samples", samples.size(), out.size());
  return out;
}

std::vector<float> resample_audio(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
  auto resampled = downsample_anti_aliased(samples, from_rate, to_rate);
  if (resampled) return std::move(*resampled);
  LOG_DEBUG(audio_processing_log, "Resampling failed: {}, returning original audio", resampled.error());
  return {samples.begin(), samples.end()};
}

// ---- meeting folders ---------------------------------------------------------------------------

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (!digit(text[at + i])) return false;
  return true;
}
}  // namespace

bool title_has_date(std::string_view name) {
  for (std::size_t at = 0; at + 10 <= name.size(); ++at) {
    if (digits(name, at, 4) && name[at + 4] == '-' && digits(name, at + 5, 2) && name[at + 7] == '-' &&
        digits(name, at + 8, 2))
      return true;
  }
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (auto month : months) {
    std::string needle = "-" + std::string(month) + "-";
    for (auto at = name.find(needle); at != std::string_view::npos; at = name.find(needle, at + 1)) {
      if (at == 0) continue;
      if (digit(name[at - 1]) && digits(name, at + needle.size(), 4)) return true;
    }
  }
  return false;
}

std::string meeting_folder_name(std::string_view title) {
  // File systems cap a name at 255 bytes: a long title (80 CJK characters are 240 bytes) is cut on
  // a character boundary so the date suffix and a "-NN" counter still fit.
  constexpr std::size_t title_bytes = 200;
  std::string name = safe_file_name(title);
  if (name.size() > title_bytes) {
    // By whole letters: an accent or a virama goes with its letter, not left bare or lone.
    std::u32string letters = decode_utf8(name);
    letters.resize(whole_letters_in_bytes(letters, title_bytes));
    name = std::string(trim_whitespace(encode_utf8(letters)));
  }
  if (title_has_date(name)) return name;
  std::time_t now = std::time(nullptr);
  const std::tm local = tovrinax::local_time(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M", &local);
  return name + "_" + stamp;
}

std::string meeting_folder_name_at(const std::string& folder_name, int attempt) {
  return attempt == 1 ? folder_name : folder_name + "-" + std::to_string(attempt);
}

std::expected<std::filesystem::path, std::string> create_meeting_folder(const std::filesystem::path& base,
                                                                       std::string_view title,
                                                                       bool with_checkpoints) {
  namespace fs = std::filesystem;
  const std::string folder_name = meeting_folder_name(title);
  std::error_code error;
  fs::create_directories(base, error);
  if (error) return std::unexpected(error.message());
  // A name is taken while anything at all is found under it, a dangling link included. The folder
  // is made by the one call that fails on a taken name, so two savers of the same title in the same
  // minute (a recording stopped as an import finishes) never share a folder.
  fs::path candidate = base / folder_name;
  for (int counter = 2; ::mkdir(candidate.c_str(), 0777) != 0; ++counter) {
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    candidate = base / meeting_folder_name_at(folder_name, counter);
  }
  if (with_checkpoints) {
    fs::create_directories(candidate / ".checkpoints", error);
    if (error) return std::unexpected(error.message());
    LOG_INFO(audio_processing_log, "Created meeting folder with checkpoints");
  } else {
    LOG_INFO(audio_processing_log, "Created meeting folder without checkpoints");
  }
  return candidate;
}

}  // namespace tovrinax::audio
