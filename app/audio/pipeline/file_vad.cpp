// Voice activity detection over a whole decoded file, with extra passes over amplified copies of
// quiet recordings whose finds are united and cut again from the unamplified audio.
// The passes themselves, a few workers hearing the file in pieces, are in file_vad_passes.cpp.
#include "audio/pipeline/common.hpp"
#include "audio/pipeline/file_vad_detail.hpp"
#include "audio/pipeline/vad.hpp"
#include "audio/hardware_detector.hpp"

#include "core/log.hpp"
#include "records/caught.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovrinax::audio {
namespace file_vad_detail {

// ---- levels and gains ---------------------------------------------------------------------

#if defined(__x86_64__)
bool levelling_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool avx2_levelling = levelling_has_avx2();

// The sums of squares of whole frames, sixteen (then eight) at a time, each frame in a lane of its
// own: its products are added one after another in the order of its samples (no product fused with
// its sum), so every sum is the sum of the loop over single samples to the bit. Returns how many
// frames it summed.
__attribute__((target("avx2"), optimize("fp-contract=off"))) std::size_t frame_sums_avx2(const float* samples,
                                                                                         std::size_t frames,
                                                                                         float* sums) {
  const __m256i rows = _mm256_setr_epi32(0, 1 * level_frame, 2 * level_frame, 3 * level_frame, 4 * level_frame,
                                         5 * level_frame, 6 * level_frame, 7 * level_frame);
  std::size_t f = 0;
  for (; f + 16 <= frames; f += 16) {
    const float* a = samples + f * level_frame;
    const float* b = a + 8 * level_frame;
    __m256 sum_a = _mm256_setzero_ps(), sum_b = _mm256_setzero_ps();
    for (std::size_t i = 0; i < level_frame; ++i) {
      const __m256 x = _mm256_i32gather_ps(a + i, rows, 4), y = _mm256_i32gather_ps(b + i, rows, 4);
      sum_a = _mm256_add_ps(sum_a, _mm256_mul_ps(x, x));
      sum_b = _mm256_add_ps(sum_b, _mm256_mul_ps(y, y));
    }
    _mm256_storeu_ps(sums + f, sum_a);
    _mm256_storeu_ps(sums + f + 8, sum_b);
  }
  for (; f + 8 <= frames; f += 8) {
    const float* a = samples + f * level_frame;
    __m256 sum = _mm256_setzero_ps();
    for (std::size_t i = 0; i < level_frame; ++i) {
      const __m256 x = _mm256_i32gather_ps(a + i, rows, 4);
      sum = _mm256_add_ps(sum, _mm256_mul_ps(x, x));
    }
    _mm256_storeu_ps(sums + f, sum);
  }
  return f;
}
#endif

void measure_levels(const SampleSource& source, std::size_t n, std::size_t from, std::size_t to, float* levels) {
  std::vector<float> buffer;
  for (std::size_t frame = from; frame < to;) {
    const std::size_t first = frame * level_frame;
    const std::size_t count = std::min((to - frame) * level_frame, std::min(n - first, level_chunk));
    buffer.resize(count);
    source.read(first, buffer);
    std::size_t start = 0;
#if defined(__x86_64__)
    if (avx2_levelling) {
      const std::size_t summed = frame_sums_avx2(buffer.data(), count / level_frame, levels + frame);
      for (std::size_t k = 0; k < summed; ++k, ++frame)
        levels[frame] = std::sqrt(levels[frame] / static_cast<float>(level_frame));
      start = summed * level_frame;
    }
#endif
    for (; start < count; start += level_frame, ++frame) {
      const std::size_t end = std::min(count, start + level_frame);
      float sum = 0.0f;
      for (std::size_t i = start; i < end; ++i) sum += buffer[i] * buffer[i];
      levels[frame] = std::sqrt(sum / static_cast<float>(end - start));
    }
  }
}

// The level of every frame of [0, n) of the source; a long file's frames are measured on several
// threads, each frame on its own as always.
std::vector<float> frame_levels(const SampleSource& source, std::size_t n, std::size_t threads) {
  const std::size_t frames = (n + level_frame - 1) / level_frame;
  std::vector<float> levels(frames);
  if (n <= one_pass_limit || threads < 2) {
    measure_levels(source, n, 0, frames, levels.data());
    return levels;
  }
  std::vector<std::future<void>> parts;
  for (std::size_t t = 0; t < threads; ++t)
    parts.push_back(std::async(std::launch::async, measure_levels, std::cref(source), n, frames * t / threads,
                               frames * (t + 1) / threads, levels.data()));
  for (auto& part : parts) part.get();
  return levels;
}

// The value at that place of the levels in ascending order (only that place is sorted out).
float percentile(std::vector<float> levels, std::size_t percent) {
  const auto at = levels.begin() + static_cast<std::ptrdiff_t>((levels.size() - 1) * percent / 100);
  std::nth_element(levels.begin(), at, levels.end());
  return *at;
}

float quiet_recording_gain(const std::vector<float>& levels) {
  if (levels.empty()) return 1.0f;
  float level = percentile(levels, 99);
  if (level <= 0.0f) return 1.0f;
  return std::clamp(0.2f / level, 1.0f, 300.0f);
}

// The level above which a frame's loudest neighbour is levelled: twice the noise floor (the 5th
// percentile), at least 0.0002.
float levelling_threshold(const std::vector<float>& levels) {
  return std::max(2.0f * percentile(levels, 5), 0.0002f);
}

// The levelling gains of frames [first, last] of the levels: each frame's gain brings the loudest
// of frames i - 33 … i + 33 (cut at the ends of the levels) to 0.2 when that is above the
// threshold.
std::vector<float> levelling_gains(const std::vector<float>& levels, std::size_t first, std::size_t last,
                                   float threshold) {
  std::vector<float> gains(last + 1 - first, 1.0f);
  // The loudest of the window as it slides: the frames that may still be the loudest, in the
  // window's order and getting quieter.
  std::deque<std::size_t> candidates;
  std::size_t next = first >= 33 ? first - 33 : 0;
  for (std::size_t i = first; i <= last; ++i) {
    const std::size_t from = i >= 33 ? i - 33 : 0;
    const std::size_t to = std::min(levels.size() - 1, i + 33);
    for (; next <= to; ++next) {
      while (!candidates.empty() && levels[candidates.back()] <= levels[next]) candidates.pop_back();
      candidates.push_back(next);
    }
    while (candidates.front() < from) candidates.pop_front();
    const float loudest = levels[candidates.front()];
    if (loudest > threshold) gains[i - first] = std::clamp(0.2f / loudest, 1.0f, 100.0f);
  }
  return gains;
}

std::optional<std::vector<float>> quiet_frame_gains(const std::vector<float>& levels) {
  if (levels.empty()) return std::nullopt;
  auto gains = levelling_gains(levels, 0, levels.size() - 1, levelling_threshold(levels));
  const auto strong = std::count_if(gains.begin(), gains.end(), [](float gain) { return gain >= 3.0f; });
  if (strong <= 9) return std::nullopt;
  return gains;
}

// The interpolation at sample index g of the file of the gains of its frames [first, first +
// gains.size()), whose frames lie within [first, last] and whose last frame is `last`. Inlined in
// the loops over samples that call it.
[[gnu::always_inline]] inline float interpolated_gain(std::span<const float> gains, std::size_t first, std::size_t last,
                                                      std::size_t g) {
  float e = static_cast<float>(g) / static_cast<float>(level_frame) - 0.5f;
  if (e < 0.0f) e = 0.0f;
  const auto whole = static_cast<std::size_t>(e);  // the floor of e >= 0, without a call per sample
  auto lower = std::min(whole, last);
  auto upper = std::min(whole + 1, last);
  float fraction = std::clamp(e - static_cast<float>(lower), 0.0f, 1.0f);
  return fraction * gains[upper - first] + (1.0f - fraction) * gains[lower - first];
}

#if defined(__x86_64__)
// The loop of `level_samples` for eight samples at a time, from sample index g of the file on (the
// indices and frames within the range of 32-bit integers): the same operations in the same order
// per sample, so each sample is the same to the bit. Built without FMA, so that no product and
// sum are fused.
__attribute__((target("avx2"), optimize("fp-contract=off"))) std::size_t level_samples_avx2(
    const float* gains, std::size_t first, std::size_t last, const float* in, std::size_t g, std::size_t count,
    float* out) {
  const __m256i steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i last_frame = _mm256_set1_epi32(static_cast<int>(last));
  const __m256i first_frame = _mm256_set1_epi32(static_cast<int>(first));
  const __m256i one_frame = _mm256_set1_epi32(1);
  const __m256 frame = _mm256_set1_ps(static_cast<float>(level_frame)), half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), minus_one = _mm256_set1_ps(-1.0f);
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(g + i)), steps);
    // max(e, 0) is e when e > 0 and 0 otherwise; e is never -0 or a NaN.
    const __m256 e = _mm256_max_ps(_mm256_sub_ps(_mm256_div_ps(_mm256_cvtepi32_ps(index), frame), half), zero);
    const __m256i whole = _mm256_cvttps_epi32(e);
    const __m256i lower = _mm256_min_epi32(whole, last_frame);
    const __m256i upper = _mm256_min_epi32(_mm256_add_epi32(whole, one_frame), last_frame);
    // min(1, v) then max(0, that): std::clamp's comparisons in its order.
    const __m256 fraction = _mm256_max_ps(zero, _mm256_min_ps(one, _mm256_sub_ps(e, _mm256_cvtepi32_ps(lower))));
    // The indices grow from lane to lane: when the first and the last sample interpolate between
    // the same frames, so do all eight (upper follows lower), and each gain is read once for all.
    __m256 at_upper, at_lower;
    const int lowest = _mm256_cvtsi256_si32(lower);
    if (lowest == _mm256_extract_epi32(lower, 7)) {
      const auto offset = static_cast<std::size_t>(lowest) - first;
      at_lower = _mm256_broadcast_ss(gains + offset);
      at_upper = _mm256_broadcast_ss(gains + (static_cast<std::size_t>(_mm256_cvtsi256_si32(upper)) - first));
    } else {
      at_upper = _mm256_i32gather_ps(gains, _mm256_sub_epi32(upper, first_frame), 4);
      at_lower = _mm256_i32gather_ps(gains, _mm256_sub_epi32(lower, first_frame), 4);
    }
    const __m256 gain = _mm256_add_ps(_mm256_mul_ps(fraction, at_upper),
                                      _mm256_mul_ps(_mm256_sub_ps(one, fraction), at_lower));
    const __m256 value = _mm256_mul_ps(_mm256_loadu_ps(in + i), gain);
    _mm256_storeu_ps(out + i, _mm256_max_ps(minus_one, _mm256_min_ps(one, value)));
  }
  return i;
}

#endif

// Samples of the file from index `first_index` on, each times its interpolation of the gains of
// frames [first, first + gains.size()) of a file whose last frame is `last`, then clamped to
// [-1, 1].
void level_samples(std::span<const float> gains, std::size_t first, std::size_t last, std::span<const float> in,
           std::size_t first_index, std::span<float> out) {
  std::size_t i = 0;
#if defined(__x86_64__)
  constexpr std::size_t int_limit = 0x7fffffff;
  if (avx2_levelling && first_index + in.size() <= int_limit && last < int_limit)
    i = level_samples_avx2(gains.data(), first, last, in.data(), first_index, in.size(), out.data());
#endif
  for (; i < in.size(); ++i)
    out[i] = std::clamp(in[i] * interpolated_gain(gains, first, last, first_index + i), -1.0f, 1.0f);
}

// `in` starts at sample `first_index` of the file.
void prepare(const Hearing& hearing, std::span<const float> in, std::size_t first_index, std::span<float> out) {
  if (hearing.levelling) {
    const FrameGains& frames = *hearing.levelling;
    level_samples(frames.gains, frames.first, frames.last, in, first_index, out);
  } else if (hearing.gain != 1.0f) {
    scale_within_unit(in, hearing.gain, out);
  } else {
    std::copy(in.begin(), in.end(), out.begin());
  }
}

// The one gain that `hearing` multiplies the samples `in` (from sample `first_index` of the file
// on) by, when it is one and takes none of them past -1 or 1: the whole file's gain, or levelled
// gains that are the same over every frame the samples' gains are interpolated between (and a
// frame more each way). None for the file's audio as it is.
std::optional<float> one_gain(const Hearing& hearing, std::span<const float> in, std::size_t first_index) {
  float gain = hearing.gain;
  if (hearing.levelling) {
    const FrameGains& frames = *hearing.levelling;
    const std::size_t first = first_index / level_frame;
    const std::size_t from = first >= 2 ? first - 2 : 0;
    const std::size_t to = std::min(frames.last, (first_index + in.size()) / level_frame + 2);
    if (from < frames.first || to - frames.first >= frames.gains.size()) return std::nullopt;
    gain = frames.gains[from - frames.first];
    for (std::size_t frame = from; frame <= to; ++frame)
      if (frames.gains[frame - frames.first] != gain) return std::nullopt;
  }
  if (gain == 1.0f) return std::nullopt;
  if (!std::all_of(in.begin(), in.end(), [gain](float sample) { return std::abs(sample * gain) < 1.0f; }))
    return std::nullopt;
  return gain;
}

// ---- pieces -------------------------------------------------------------------------------

// What a listener that heard [from, end) of the file found, with the speech open when it reached
// the piece's start (`open_at_begin`) and `heard` its finds from there on; the listener of the
// file's last piece flushes.
std::expected<PieceFinds, std::string> finish_piece(VadProcessor& processor, std::vector<SpeechSegment> heard,
                                                    std::optional<std::uint64_t> open_at_begin, std::size_t from,
                                                    bool last) {
  const double offset_ms = static_cast<double>(from) / 16.0;
  PieceFinds finds;
  const auto open_at_end = processor.open_speech_start_ms();
  finds.inherited_still_open = open_at_begin && open_at_end == open_at_begin;
  if (open_at_end && open_at_end != open_at_begin)
    finds.open_start_ms = static_cast<double>(*open_at_end) + offset_ms;
  if (last) {
    auto flushed = TRY(processor.flush());
    for (auto& segment : flushed) heard.push_back(std::move(segment));
    finds.inherited_still_open = false;
    finds.open_start_ms.reset();
  }
  for (auto& segment : heard) {
    const bool inherited = open_at_begin && segment.start_ms == static_cast<double>(*open_at_begin);
    segment.start_ms += offset_ms;
    segment.end_ms += offset_ms;
    if (inherited) finds.inherited = std::move(segment);
    else finds.own.push_back(std::move(segment));
  }
  return finds;
}

// Where a piece's listener starts: the warm-up before the piece, from the file's start at most.
std::size_t warm_up_start(std::size_t begin) { return begin >= warm_up_samples ? begin - warm_up_samples : 0; }

// The pieces' finds in order as one listener's: speech open across a border keeps the start the
// earlier piece saw and ends where the later piece heard it end.
std::vector<SpeechSegment> join_pieces(std::vector<PieceFinds>& pieces) {
  std::vector<SpeechSegment> joined;
  bool open = false;
  double open_ms = 0;
  for (auto& piece : pieces) {
    if (open && piece.inherited) {
      joined.push_back(SpeechSegment{{}, open_ms, piece.inherited->end_ms, piece.inherited->confidence});
      open = false;
    } else if (open && !piece.inherited_still_open) {
      open = false;  // a candidate that never became speech
    }
    for (auto& segment : piece.own) joined.push_back(std::move(segment));
    if (piece.open_start_ms) {
      open = true;
      open_ms = *piece.open_start_ms;
    }
  }
  return joined;
}

// The samples a found segment stands for: from its start, as long as its times say, within [0, n).
SpeechRange range_of(const SpeechSegment& segment, std::size_t n) {
  const double at = std::round(segment.start_ms * 16.0);
  const std::size_t first = at <= 0 ? 0 : std::min(n, static_cast<std::size_t>(std::min(at, 1e18)));
  const double length = std::round((segment.end_ms - segment.start_ms) * 16.0);
  const std::size_t count = length <= 0 ? 0 : static_cast<std::size_t>(std::min(length, 1e18));
  return SpeechRange{first, std::min(n, first + count), segment.start_ms, segment.end_ms, segment.confidence};
}

// Unites the finds of several passes; ranges that touch or overlap become one, with the best
// confidence among them and times that follow its samples.
std::vector<SpeechRange> unite(const std::vector<std::vector<SpeechRange>>& lists) {
  std::vector<SpeechRange> ranges;
  for (const auto& list : lists)
    for (const auto& range : list)
      if (range.last > range.first) ranges.push_back(range);
  std::stable_sort(ranges.begin(), ranges.end(), [](const SpeechRange& a, const SpeechRange& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  std::vector<SpeechRange> kept;
  for (const auto& range : ranges) {
    if (!kept.empty() && kept.back().last >= range.first) {
      kept.back().last = std::max(kept.back().last, range.last);
      kept.back().confidence = std::max(kept.back().confidence, range.confidence);
    } else {
      kept.push_back(range);
    }
  }
  for (auto& range : kept) {
    range.start_ms = static_cast<double>(range.first) / 16.0;
    range.end_ms = static_cast<double>(range.last) / 16.0;
  }
  return kept;
}

}  // namespace file_vad_detail

namespace {

// Reads the job's stop request that `control` points to.
std::function<bool()> cancel_request_of(const FileVadControl& control) {
  if (!control.cancel_requested) return {};
  return [flag = control.cancel_requested] { return flag->load(); };
}

}  // namespace

float compute_quiet_recording_gain(std::span<const float> samples) {
  SpanSource source(samples);
  return file_vad_detail::quiet_recording_gain(file_vad_detail::frame_levels(source, samples.size(), available_processor_threads().value_or(1)));
}

std::optional<std::vector<float>> compute_quiet_frame_gains(std::span<const float> samples) {
  SpanSource source(samples);
  return file_vad_detail::quiet_frame_gains(file_vad_detail::frame_levels(source, samples.size(), available_processor_threads().value_or(1)));
}

std::vector<float> apply_gain_clamped(std::span<const float> samples, float gain) {
  std::vector<float> out(samples.size());
  scale_within_unit(samples, gain, out);
  return out;
}

std::vector<float> apply_frame_gains(std::span<const float> samples, std::span<const float> frame_gains,
                                     std::size_t first_index) {
  // Without gains every gain is 1.
  if (frame_gains.empty()) return apply_gain_clamped(samples, 1.0f);
  std::vector<float> out(samples.size());
  file_vad_detail::level_samples(frame_gains, 0, frame_gains.size() - 1, samples, first_index, out);
  return out;
}

SpeechSegment read_speech(const SampleSource& source, const SpeechRange& range) {
  SpeechSegment segment{std::vector<float>(range.last - range.first), range.start_ms, range.end_ms, range.confidence};
  source.read(range.first, segment.samples);
  return segment;
}

std::vector<SpeechSegment> merge_speech_segments(const std::vector<SpeechSegment>& first,
                                                 const std::vector<SpeechSegment>& second,
                                                 std::span<const float> samples) {
  // The segments carry their audio: each stands for as many samples as it holds.
  auto ranges_of = [&](const std::vector<SpeechSegment>& list) {
    std::vector<SpeechRange> ranges;
    for (const auto& segment : list) {
      SpeechRange range = file_vad_detail::range_of(segment, samples.size());
      range.last = std::min(samples.size(), range.first + segment.samples.size());
      ranges.push_back(range);
    }
    return ranges;
  };
  SpanSource source(samples);
  std::vector<SpeechSegment> merged;
  for (const auto& range : file_vad_detail::unite({ranges_of(first), ranges_of(second)})) merged.push_back(read_speech(source, range));
  return merged;
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_in_file(std::span<const float> samples,
                                                                             std::uint32_t redemption_ms,
                                                                             const FileVadReporting& reporting) {
  SpanSource source(samples);
  auto ranges = TRY(detect_speech_ranges(source, redemption_ms, reporting));
  std::vector<SpeechSegment> segments;
  segments.reserve(ranges.size());
  for (const auto& range : ranges) segments.push_back(read_speech(source, range));
  return segments;
}

std::expected<std::vector<SpeechRange>, std::string> detect_speech_for_retranscription(
    const SampleSource& source, std::uint32_t redemption_ms, App& app, const std::string& meeting_id,
    FileVadControl control) {
  FileVadReporting reporting;
  reporting.progress = [&](std::uint32_t percentage, const std::string& message) {
    emit_retranscription_progress(
        app, {.meeting_id = meeting_id, .stage = "vad", .percentage = percentage, .message = message});
  };
  reporting.cancel_requested = cancel_request_of(control);
  reporting.base_percentage = 20;
  reporting.reports_allowed = control.reports_allowed;
  reporting.abort = control.abort;
  reporting.workers = control.workers;
  return detect_speech_ranges(source, redemption_ms, reporting);
}

std::expected<std::vector<SpeechRange>, std::string> detect_speech_for_import(const SampleSource& source,
                                                                              std::uint32_t redemption_ms, App& app,
                                                                              FileVadControl control) {
  FileVadReporting reporting;
  reporting.progress = [&](std::uint32_t percentage, const std::string& message) {
    emit_import_progress(app, "vad", percentage, message);
  };
  reporting.cancel_requested = cancel_request_of(control);
  reporting.base_percentage = 25;
  reporting.reports_allowed = control.reports_allowed;
  reporting.abort = control.abort;
  reporting.workers = control.workers;
  return detect_speech_ranges(source, redemption_ms, reporting);
}

std::optional<double> parse_ffmpeg_time_seconds(std::string_view text) {
  auto at = text.rfind("time=");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + 5);
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t begin = 0;
  while (begin < rest.size() && is_space(rest[begin])) ++begin;
  std::size_t end = begin;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  auto word = rest.substr(begin, end - begin);
  if (word.empty()) return std::nullopt;
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    auto colon = word.find(':');
    auto piece = word.substr(0, colon);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    auto [stop, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[i]);
    if (piece.empty() || error != std::errc() || stop != piece.data() + piece.size()) return std::nullopt;
    if (colon == std::string_view::npos) {
      if (i < 2) return std::nullopt;
      word = {};
    } else {
      word.remove_prefix(colon + 1);
    }
  }
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

}  // namespace tovrinax::audio
