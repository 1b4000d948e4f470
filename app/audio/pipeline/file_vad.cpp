// Voice activity detection over a whole decoded file, with extra passes over amplified copies of
// quiet recordings whose finds are united and cut again from the unamplified audio.
//
// The file is heard in pieces by a few workers. Each worker hears up to a batch of pieces at once,
// one model call per 30-ms step for all of them (every piece a row with its own recurrent state),
// and takes the next piece into a row as soon as one is done. Every piece but the file's first is
// heard after the 5 s before it, so the model's memory has settled by the piece's first frame;
// the pieces' finds are then joined into the segments one listener would have found. A file still
// decoded is heard once its decode has ended: the amplified passes' gains come from the levels of
// the whole file, and every listener of a piece then hears it beside the others. An amplified
// frame that one gain takes nowhere past -1 or 1 goes to the model as the file's samples and the
// gain, so the listeners of one place in one call sum its spectrum once.
#include "audio/pipeline/common.hpp"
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
namespace {
constexpr std::string_view file_vad_log = "app_lib::audio::vad";
constexpr std::string_view vad_cancelled_text = "VAD processing cancelled";
constexpr std::string_view ended_early_text = "audio ended early";
constexpr std::size_t level_frame = 480;
constexpr std::size_t one_pass_limit = 960000;  // one minute at 16 kHz
constexpr std::size_t progress_chunk = 160000;  // 10 s: progress is weighed once per chunk heard
// What the levels read of the file at a time: whole frames, so every frame is measured on all of
// its samples however the file is shared out.
constexpr std::size_t level_chunk = 334 * level_frame;
// Pieces are at least a minute long and lie on the grid of the detector's 30 ms frames
// (level_frame); each is heard after the 5 s before it. Settled is not identical: the model's
// state keeps a trace of where it started, so a frame near a threshold may still fall the other
// way and move a boundary by a frame.
constexpr std::size_t min_piece_samples = 960000;
constexpr std::size_t warm_up_samples = 168 * level_frame;
// What a piece reads of the file at a time.
constexpr std::size_t read_samples = 16000;
static_assert(min_piece_samples % level_frame == 0);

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

// The levels of frames [from, to) of the first n samples of the source into `levels` (indexed
// by frame), each frame on all of its samples (the last one of the n may be shorter).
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

// The levelling gains of frames [first, first + gains.size()) of a file whose last frame is
// `last`.
struct FrameGains {
  std::size_t first = 0;
  std::size_t last = 0;
  std::vector<float> gains;
};

// How a listener's audio is changed: by one gain for the whole file, or by frame gains; each
// sample then clamped to [-1, 1]. Neither: the file's audio as it is.
struct Hearing {
  float gain = 1.0f;
  std::shared_ptr<const FrameGains> levelling;
};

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

// What one listener heard over one piece, on the file's clock. Segments carry their times only.
struct PieceFinds {
  std::vector<SpeechSegment> own;           // speech that began inside the piece
  std::optional<SpeechSegment> inherited;   // the end of speech already open when the piece began
  bool inherited_still_open = false;        // that speech outlasts the piece
  std::optional<double> open_start_ms;      // speech begun in the piece and still open at its end
};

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

// ---- the detection ------------------------------------------------------------------------

// An amplified pass: how it changes the audio, and whether it leaves [from, end) of the file as it
// is (a listener of such a stretch hears what the main listener of it hears).
struct Amplification {
  Hearing hearing;
  std::function<bool(std::size_t from, std::size_t end)> unchanged;
};

struct Pass {
  Hearing hearing;                    // none: the file's audio unchanged
  std::vector<std::size_t> borders;   // piece k is [borders[k], borders[k + 1])
  std::vector<std::optional<PieceFinds>> finds;
  std::vector<bool> as_main;          // pieces the pass hears as the main listener does
};

struct Job {
  std::size_t pass, piece;
  std::size_t from, begin, end;
  bool last;  // the file's last piece: its listener flushes
  Hearing hearing;
};

// One piece being heard in a worker's batch.
struct Lane {
  Job job;
  VadProcessor processor;
  GivenProbability* given;
  std::vector<float> buffer;  // the file's samples from `buffer_start`
  std::size_t buffer_start = 0;
  std::size_t at = 0;
  bool reached_begin = false;
  std::optional<std::uint64_t> open_at_begin;
  std::vector<SpeechSegment> heard;
};

class FileDetection {
 public:
  FileDetection(const SampleSource& source, std::uint32_t redemption_ms, const FileVadReporting& reporting)
      : source_(source), redemption_ms_(redemption_ms), reporting_(reporting),
        workers_(reporting.workers > 0 ? reporting.workers : available_processor_threads().value_or(1)),
        rows_(std::max<std::size_t>(1, reporting.rows_per_worker)) {
    passes_.reserve(3);
    passes_.push_back(Pass{});
  }

  std::expected<std::vector<SpeechRange>, std::string> run() {
    for (std::size_t w = 0; w < workers_; ++w) threads_.push_back(std::async(std::launch::async, [this] { work(); }));
    auto heard = hear();
    {
      std::lock_guard lock(mutex_);
      no_more_jobs_ = true;
      if (!heard) stop_ = true;
    }
    jobs_changed_.notify_all();
    for (auto& thread : threads_) thread.get();
    if (!heard) return std::unexpected(heard.error());
    return result();
  }

 private:
  // ---- the coordinator: the whole file, its pieces with all their listeners, then the reports
  std::expected<void, std::string> hear() {
    for (;;) {
      if (aborted()) return std::unexpected(std::string(vad_cancelled_text));
      const std::size_t wanted = n_ + min_piece_samples;
      n_ = source_.wait_for(wanted);
      if (n_ < wanted) break;  // the decode has ended
    }
    if (!source_.complete()) return std::unexpected(std::string(ended_early_text));
    if (n_ == 0) return {};
    if (n_ > one_pass_limit)
      LOG_INFO(file_vad_log, "VAD: Processing large file ({} samples = {:.1f}s) in pieces on {} workers", n_,
               static_cast<double>(n_) / 16000.0, workers_);
    release_main_pieces();

    const auto levels = frame_levels(source_, n_, workers_);
    const float gain = quiet_recording_gain(levels);
    std::vector<Amplification> extra;
    if (gain > 1.0f) {
      LOG_INFO(file_vad_log, "VAD: quiet recording, also listening for speech at x{:.1f}", gain);
      // Only digital silence stays as it is.
      auto silent = [this, &levels](std::size_t from, std::size_t end) {
        for (std::size_t frame = from / level_frame; frame * level_frame < end; ++frame)
          if (levels[frame] != 0.0f) return false;
        std::vector<float> samples(end - from);
        source_.read(from, samples);
        return std::all_of(samples.begin(), samples.end(), [](float value) { return value == 0.0f; });
      };
      extra.push_back({Hearing{gain, nullptr}, silent});
    }
    auto frame_gains = quiet_frame_gains(levels);
    if (frame_gains) {
      auto gains = std::make_shared<const FrameGains>(FrameGains{0, frame_gains->size() - 1, std::move(*frame_gains)});
      // A stretch whose samples all get the gain 1 (their frames' and their neighbours' gains are
      // 1, and 1 moves to 1 exactly) is heard unchanged: every value lies within [-1, 1].
      auto unchanged = [gains](std::size_t from, std::size_t end) {
        const std::size_t first = from / level_frame > 0 ? from / level_frame - 1 : 0;
        const std::size_t last = std::min(gains->last, (end + level_frame - 1) / level_frame + 1);
        for (std::size_t frame = first; frame <= last; ++frame)
          if (gains->gains[frame] != 1.0f) return false;
        return true;
      };
      extra.push_back({Hearing{1.0f, gains}, unchanged});
    }
    release_amplified_passes(std::move(extra));
    return follow_progress();
  }

  // The main listener's pieces of a minute each, the last one taking the rest; the workers take
  // none before every listener's pieces are released.
  void release_main_pieces() {
    std::lock_guard lock(mutex_);
    Pass& main = passes_[0];
    main.borders.push_back(0);
    for (std::size_t piece = 0, begin = 0; begin < n_; ++piece, begin += min_piece_samples) {
      const bool last = begin + min_piece_samples >= n_;
      const std::size_t end = last ? n_ : begin + min_piece_samples;
      main.borders.push_back(end);
      main.finds.emplace_back();
      queue_.push_back(Job{0, piece, warm_up_start(begin), begin, end, last, {}});
    }
  }

  // The amplified passes on the main listener's pieces, a piece of each pass after the other so a
  // worker tends to hear both at once; then the workers start. A piece that a pass leaves
  // unchanged, warm-up included, is heard by its listener exactly as the main listener heard it
  // (the same audio from the same fresh start): the pass takes the main listener's finds for it
  // instead of hearing it again.
  void release_amplified_passes(std::vector<Amplification> extra) {
    std::lock_guard lock(mutex_);
    const std::vector<std::size_t> borders = passes_[0].borders;
    const std::size_t pieces = borders.size() - 1;
    total_ = n_;
    std::vector<std::pair<std::size_t, std::vector<bool>>> amplified;  // each pass with its pieces to hear
    for (auto& amplification : extra) {
      const std::size_t index = passes_.size();
      passes_.push_back(Pass{});
      Pass& pass = passes_[index];
      pass.hearing = amplification.hearing;
      pass.borders = borders;
      pass.finds.resize(pieces);
      pass.as_main.assign(pieces, false);
      std::vector<bool> to_hear(pieces, false);
      for (std::size_t piece = 0; piece < pieces; ++piece) {
        if (amplification.unchanged(warm_up_start(borders[piece]), borders[piece + 1])) {
          pass.as_main[piece] = true;
          ++jobs_done_;
          continue;
        }
        total_ += borders[piece + 1] - borders[piece];
        to_hear[piece] = true;
      }
      amplified.emplace_back(index, std::move(to_hear));
    }
    for (std::size_t piece = 0; piece < pieces; ++piece)
      for (const auto& [index, to_hear] : amplified) {
        if (!to_hear[piece]) continue;
        const Pass& pass = passes_[index];
        queue_.push_back(Job{index, piece, warm_up_start(borders[piece]), borders[piece], borders[piece + 1],
                             piece + 1 == pieces, pass.hearing});
      }
    // Each piece's listeners follow one another, so that a worker takes them together; and the
    // pieces are heard in runs of a few, a run's next piece joining its lane's batch when the lane
    // reaches that piece's warm-up (see work), so that the queue starts with each run's first piece.
    const std::size_t runs = workers_ * std::max<std::size_t>(1, rows_ / (amplified.size() + 1));
    const std::size_t run = (pieces + runs - 1) / runs;
    std::stable_sort(queue_.begin(), queue_.end(), [run](const Job& a, const Job& b) {
      return std::pair(a.piece % run, a.piece) < std::pair(b.piece % run, b.piece);
    });
    no_more_jobs_ = true;
    jobs_changed_.notify_all();
  }

  // Waits for the workers, reporting each 10 s heard (in order) at least 5 points after the last
  // report, each report followed by a look at the cancel request; a file of a minute or less
  // reports nothing.
  std::expected<void, std::string> follow_progress() {
    const bool reports = n_ > one_pass_limit;
    std::size_t last_reported = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      heard_more_.wait_for(lock, std::chrono::milliseconds(50));
      if (failure_) return std::unexpected(*failure_);
      if (aborted()) return std::unexpected(std::string(vad_cancelled_text));
      const bool done = jobs_done_ == jobs_total();
      if (reports && !allowed_to_report()) {
        if (done) {
          // The answer waits for the caller's announcement so its reports are not lost.
          lock.unlock();
          while (!allowed_to_report() && !aborted()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          lock.lock();
        }
        continue;
      }
      if (done && (milestones_.empty() || milestones_.back() < total_)) milestones_.push_back(total_);
      std::vector<std::size_t> reached;
      reached.swap(milestones_);
      for (std::size_t heard : reached) {
        const std::size_t percent = std::min<std::size_t>(100, heard * 100 / std::max<std::size_t>(total_, 1));
        if (!reports || percent < last_reported + 5) continue;
        const std::size_t found = found_;
        lock.unlock();
        LOG_DEBUG(file_vad_log, "VAD: Progress {}% ({} segments found so far)", percent, found);
        if (reporting_.progress)
          reporting_.progress(
              reporting_.base_percentage + static_cast<std::uint32_t>(static_cast<double>(percent) * 0.05),
              fmt::format("Detecting speech segments... {}% ({} found)", percent, found));
        last_reported = percent;
        const bool cancelled = reporting_.cancel_requested && reporting_.cancel_requested();
        lock.lock();
        if (cancelled) {
          LOG_INFO(file_vad_log, "VAD: Cancelled by callback at {}%", percent);
          stop_ = true;
          jobs_changed_.notify_all();
          return std::unexpected(std::string(vad_cancelled_text));
        }
      }
      if (done) return {};
    }
  }

  std::size_t jobs_total() const {
    std::size_t total = 0;
    for (const auto& pass : passes_) total += pass.finds.size();
    return total;
  }

  bool allowed_to_report() const { return !reporting_.reports_allowed || reporting_.reports_allowed->load(); }
  bool aborted() const { return reporting_.abort && reporting_.abort->load(); }

  // ---- a worker: a batch of pieces, one model call per step, refilled as pieces end
  void work() {
    std::unique_ptr<BatchSpeechModel> model;
    std::vector<Lane> lanes;
    std::size_t steps = 0;
    auto fail = [&](const std::string& error) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = error;
      stop_ = true;
      jobs_changed_.notify_all();
      heard_more_.notify_all();
    };
    for (;;) {
      std::vector<Job> taken;
      {
        std::unique_lock lock(mutex_);
        if (lanes.empty()) {
          jobs_changed_.wait(lock, [&] { return stop_ || no_more_jobs_; });
          if (stop_) return;
          if (queue_.empty()) return;  // nothing more will come
        }
        if (stop_) return;
        // The pieces spread evenly over the workers, so that none ends long after the others. The
        // listeners of one piece are taken together (all that fit), so that they hear it side by
        // side and a frame they hear alike is encoded once.
        const std::size_t share = (lanes_total_ + queue_.size() + workers_ - 1) / workers_;
        // A lane that reaches the warm-up of its pass's next piece takes that piece when it is still
        // to be heard: both lanes hear the warm-up side by side, encoded once.
        for (const Lane& lane : lanes) {
          if (lane.job.last || lane.at != warm_up_start(lane.job.end) || lane.at == lane.job.from) continue;
          const auto next = std::find_if(queue_.begin(), queue_.end(), [&](const Job& job) {
            return job.pass == lane.job.pass && job.piece == lane.job.piece + 1 && job.from == lane.at;
          });
          if (next == queue_.end() || lanes.size() + taken.size() >= 2 * rows_) continue;
          taken.push_back(std::move(*next));
          queue_.erase(next);
        }
        while (lanes.size() + taken.size() < std::min(rows_, share) && !queue_.empty()) {
          std::size_t together = 1;
          while (together < queue_.size() && queue_[together].from == queue_.front().from &&
                 queue_[together].end == queue_.front().end)
            ++together;
          const std::size_t room = rows_ - lanes.size() - taken.size();
          if (together > room && !(lanes.empty() && taken.empty())) break;
          for (std::size_t k = 0; k < std::min(together, room); ++k) {
            taken.push_back(std::move(queue_.front()));
            queue_.pop_front();
          }
        }
        lanes_total_ += taken.size();
      }
      if (!taken.empty() && !model) {
        auto made = [&] {
          std::lock_guard lock(making_);
          return reporting_.batch_model(2 * rows_);  // room for the next pieces' warm-ups
        }();
        if (!made) return fail(made.error());
        model = std::move(*made);
      }
      for (Job& job : taken) {
        auto lane = open_lane(std::move(job));
        if (!lane) return fail(lane.error());
        model->reset_stream(lanes.size());
        lanes.push_back(std::move(*lane));
      }
      if (lanes.empty()) continue;
      if (++steps % 64 == 0 && (aborted() || stopped())) return;
      if (auto stepped = step(lanes, *model); !stepped) return fail(stepped.error());
    }
  }

  bool stopped() {
    std::lock_guard lock(mutex_);
    return stop_;
  }

  std::expected<Lane, std::string> open_lane(Job job) {
    auto given = std::make_unique<GivenProbability>();
    GivenProbability* told = given.get();
    auto processor = TRY(create_vad_processor(16000, redemption_ms_, std::move(given)));
    processor.drop_audio();
    const std::size_t from = job.from;
    Lane lane{std::move(job), std::move(processor), told, {}, 0, from, false, std::nullopt, {}};
    lane.buffer.reserve(read_samples);
    return lane;
  }

  // One frame of every lane through one model call; lanes whose piece is heard hand in their finds
  // and leave the batch (the last lane taking the freed row).
  std::expected<void, std::string> step(std::vector<Lane>& lanes, BatchSpeechModel& model) {
    auto rows = model.frames();
    std::vector<std::size_t> lengths(lanes.size());
    std::vector<float> gains(lanes.size(), 1.0f);  // what the model multiplies a row by (see one_gain)
    for (std::size_t r = 0; r < lanes.size(); ++r) {
      Lane& lane = lanes[r];
      if (!lane.reached_begin && lane.at >= lane.job.begin) {
        lane.reached_begin = true;
        if (lane.job.begin > 0) lane.open_at_begin = lane.processor.open_speech_start_ms();
      }
      const std::size_t length = std::min(level_frame, lane.job.end - lane.at);
      if (lane.at + length > lane.buffer_start + lane.buffer.size()) {
        lane.buffer_start = lane.at;
        lane.buffer.resize(std::min(read_samples, lane.job.end - lane.at));
        // Listeners of one piece side by side read the same samples in the same step: one reads
        // them from the file for all.
        const auto before = lanes.begin() + static_cast<std::ptrdiff_t>(r);
        const auto beside = std::find_if(lanes.begin(), before, [&](const Lane& other) {
          return other.at == lane.at && other.buffer_start == lane.at && other.buffer.size() == lane.buffer.size();
        });
        if (beside != before) std::copy(beside->buffer.begin(), beside->buffer.end(), lane.buffer.begin());
        else source_.read(lane.at, lane.buffer);
      }
      auto in = std::span<const float>(lane.buffer).subspan(lane.at - lane.buffer_start, length);
      auto row = rows.subspan(r * level_frame, level_frame);
      // An amplified row that is the file's samples times one gain, none clamped, is handed to the
      // model as the samples and the gain: its spectrum is then the samples' one times the gain,
      // summed once with the main listener's beside it.
      if (const auto gain = model.takes_gains() ? one_gain(lane.job.hearing, in, lane.at) : std::nullopt) {
        std::copy(in.begin(), in.end(), row.begin());
        gains[r] = *gain;
        model.give_gain(r, *gain);
      } else {
        prepare(lane.job.hearing, in, lane.at, row);
      }
      // The file's last partial frame is heard padded with zeros, as the listener's flush pads it.
      std::fill(row.begin() + static_cast<std::ptrdiff_t>(length), row.end(), 0.0f);
      lengths[r] = length;
    }
    const auto kept = share_encodings(lanes, gains, model);
    auto probabilities = TRY(model.run_rows(lanes.size()));
    keep_encodings(lanes, gains, model, kept);
    std::size_t heard = 0, found = 0;
    for (std::size_t r = 0; r < lanes.size(); ++r) {
      Lane& lane = lanes[r];
      lane.given->set(probabilities[r]);
      auto segments = TRY(lane.processor.process(rows.subspan(r * level_frame, lengths[r])));
      if (lane.reached_begin) {
        for (auto& segment : segments) lane.heard.push_back(std::move(segment));
        if (lane.job.pass == 0) found += segments.size();
        heard += lengths[r];
      }
      lane.at += lengths[r];
    }
    count_heard(heard, found);
    for (std::size_t r = lanes.size(); r-- > 0;) {
      Lane& lane = lanes[r];
      if (lane.at < lane.job.end) continue;
      auto finds = TRY(finish_piece(lane.processor, std::move(lane.heard), lane.open_at_begin, lane.job.from, lane.job.last));
      hand_in(lane.job, std::move(finds));
      const std::size_t last = lanes.size() - 1;
      if (r != last) {
        model.move_stream(last, r);
        lanes[r] = std::move(lanes[last]);
      }
      lanes.pop_back();
    }
    return {};
  }

  // ---- frames two listeners of a pass hear apart
  // The 5 s before a border between pieces are the end of one piece and the warm-up of the next,
  // heard by both pieces' listeners of a pass; side by side they are encoded once in their call.
  // Apart (the next piece's listener began long before the other reached its end), the first
  // keeps its frames' encodings for the second, which takes each whose frame and gain are the same
  // to the bit.
  bool heard_twice(const Lane& lane) const {
    return lane.at < lane.job.begin || (!lane.job.last && lane.at + warm_up_samples >= lane.job.end);
  }

  // The kept encodings this step's rows take (each then forgotten), by row; the model holds on to
  // them until its call.
  std::vector<std::vector<float>> share_encodings(const std::vector<Lane>& lanes, const std::vector<float>& gains,
                                                  BatchSpeechModel& model) {
    std::vector<std::vector<float>> taken(lanes.size());
    if (model.encoding_length() == 0) return taken;
    auto rows = model.frames();
    std::lock_guard lock(kept_mutex_);
    if (kept_.empty()) return taken;
    for (std::size_t r = 0; r < lanes.size(); ++r) {
      if (!heard_twice(lanes[r])) continue;
      const auto frame = rows.subspan(r * level_frame, level_frame);
      auto [first, last] = kept_.equal_range(lanes[r].at);
      for (auto it = first; it != last; ++it) {
        if (it->second.gain != gains[r] || !std::equal(frame.begin(), frame.end(), it->second.frame.begin())) continue;
        taken[r] = std::move(it->second.encoding);
        kept_.erase(it);
        model.give_encoding(r, taken[r].data());
        break;
      }
    }
    return taken;
  }

  // Keeps the encodings of this step's frames that another listener of the pass will hear later:
  // those of rows that took none, are not digital silence and have no listener of their pass beside
  // them at the same place. At most `kept_limit` are kept at a time.
  void keep_encodings(const std::vector<Lane>& lanes, const std::vector<float>& gains, BatchSpeechModel& model,
                      const std::vector<std::vector<float>>& taken) {
    if (model.encoding_length() == 0) return;
    auto rows = model.frames();
    std::lock_guard lock(kept_mutex_);
    for (std::size_t r = 0; r < lanes.size(); ++r) {
      const Lane& lane = lanes[r];
      if (!taken[r].empty() || !heard_twice(lane) || kept_.size() >= kept_limit) continue;
      const bool beside = std::any_of(lanes.begin(), lanes.end(), [&](const Lane& other) {
        return &other != &lane && other.job.pass == lane.job.pass && other.at == lane.at;
      });
      if (beside) continue;
      const auto frame = rows.subspan(r * level_frame, level_frame);
      if (std::all_of(frame.begin(), frame.end(), [](float value) { return value == 0.0f; })) continue;
      const auto encoding = model.encoding(r);
      kept_.emplace(lane.at, KeptEncoding{std::vector<float>(frame.begin(), frame.end()), gains[r],
                                          std::vector<float>(encoding.begin(), encoding.end())});
    }
  }

  void count_heard(std::size_t heard, std::size_t found) {
    if (heard == 0 && found == 0) return;
    std::lock_guard lock(mutex_);
    found_ += found;
    const std::size_t before = processed_;
    processed_ += heard;
    if (processed_ / progress_chunk != before / progress_chunk) {
      milestones_.push_back(processed_ / progress_chunk * progress_chunk);
      heard_more_.notify_all();
    }
  }

  void hand_in(const Job& job, PieceFinds finds) {
    std::lock_guard lock(mutex_);
    --lanes_total_;
    passes_[job.pass].finds[job.piece] = std::move(finds);
    ++jobs_done_;
    heard_more_.notify_all();
  }

  std::vector<SpeechRange> result() {
    std::vector<std::vector<SpeechRange>> lists;
    for (auto& pass : passes_) {
      std::vector<PieceFinds> pieces;
      for (std::size_t piece = 0; piece < pass.finds.size(); ++piece)
        pieces.push_back(pass.as_main.empty() || !pass.as_main[piece] ? *pass.finds[piece] : *passes_[0].finds[piece]);
      std::vector<SpeechRange> ranges;
      for (const auto& segment : join_pieces(pieces)) ranges.push_back(range_of(segment, n_));
      lists.push_back(std::move(ranges));
    }
    // Without a quiet recording the result is the main listener's own segments.
    std::vector<SpeechRange> found = lists.size() == 1 ? std::move(lists[0]) : unite(lists);
    if (n_ > one_pass_limit) LOG_INFO(file_vad_log, "VAD: Complete! Found {} speech segments", found.size());
    return found;
  }

  const SampleSource& source_;
  std::uint32_t redemption_ms_;
  const FileVadReporting& reporting_;
  std::size_t workers_;
  std::size_t rows_;
  std::vector<std::future<void>> threads_;
  std::mutex making_;  // models are made one at a time

  std::mutex mutex_;
  std::condition_variable jobs_changed_;
  std::condition_variable heard_more_;
  std::deque<Job> queue_;
  std::vector<Pass> passes_;
  bool no_more_jobs_ = false;  // every piece's listeners are released: the workers take them
  std::size_t lanes_total_ = 0;  // pieces in the workers' batches
  bool stop_ = false;
  std::optional<std::string> failure_;
  std::size_t n_ = 0;
  std::size_t total_ = 0;
  std::size_t processed_ = 0;
  std::size_t found_ = 0;
  std::size_t jobs_done_ = 0;
  std::vector<std::size_t> milestones_;

  // Encodings kept for a listener that hears the same frame later, by the frame's place in the file.
  struct KeptEncoding {
    std::vector<float> frame;
    float gain;  // the frame's gain, handed to the model with it
    std::vector<float> encoding;
  };
  static constexpr std::size_t kept_limit = 16384;  // about 36 MB
  std::mutex kept_mutex_;
  std::unordered_multimap<std::size_t, KeptEncoding> kept_;
};

// Reads the job's stop request that `control` points to.
std::function<bool()> cancel_request_of(const FileVadControl& control) {
  if (!control.cancel_requested) return {};
  return [flag = control.cancel_requested] { return flag->load(); };
}

}  // namespace

float compute_quiet_recording_gain(std::span<const float> samples) {
  SpanSource source(samples);
  return quiet_recording_gain(frame_levels(source, samples.size(), available_processor_threads().value_or(1)));
}

std::optional<std::vector<float>> compute_quiet_frame_gains(std::span<const float> samples) {
  SpanSource source(samples);
  return quiet_frame_gains(frame_levels(source, samples.size(), available_processor_threads().value_or(1)));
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
  level_samples(frame_gains, 0, frame_gains.size() - 1, samples, first_index, out);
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
      SpeechRange range = range_of(segment, samples.size());
      range.last = std::min(samples.size(), range.first + segment.samples.size());
      ranges.push_back(range);
    }
    return ranges;
  };
  SpanSource source(samples);
  std::vector<SpeechSegment> merged;
  for (const auto& range : unite({ranges_of(first), ranges_of(second)})) merged.push_back(read_speech(source, range));
  return merged;
}

std::expected<std::vector<SpeechRange>, std::string> detect_speech_ranges(const SampleSource& source,
                                                                          std::uint32_t redemption_ms,
                                                                          const FileVadReporting& reporting) {
  FileDetection detection(source, redemption_ms, reporting);
  return detection.run();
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
