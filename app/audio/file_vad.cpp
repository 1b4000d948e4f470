// Voice activity detection over a whole decoded file, with extra passes over amplified copies of
// quiet recordings whose finds are united and cut again from the unamplified audio.
#include "audio/common.hpp"
#include "audio/vad.hpp"
#include "audio/hardware_detector.hpp"

#include "core/log.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <initializer_list>
#include <mutex>

namespace tovrinax::audio {
namespace {
constexpr std::string_view file_vad_log = "app_lib::audio::vad";
constexpr std::string_view vad_cancelled_text = "VAD processing cancelled";
constexpr std::size_t level_frame = 480;
constexpr std::size_t one_pass_limit = 960000;  // one minute at 16 kHz
constexpr std::size_t chunk_samples = 160000;   // 10 s
// Pieces heard side by side: at least a minute each, on the grid of the detector's 30 ms frames
// (level_frame), each heard after the 5 s before it so the model's memory has settled by the
// piece's first frame. Settled is not identical: the model's state keeps a trace of where it
// started, so a frame near a threshold may still fall the other way and move a boundary by a frame.
constexpr std::size_t min_piece_samples = 960000;
constexpr std::size_t warm_up_samples = 168 * level_frame;
// Pieces one worker hears per model call when the caller gives a batch model.
constexpr std::size_t batch_streams = 8;
static_assert(min_piece_samples % level_frame == 0);

// The level of every frame; a long file's frames are measured on several threads, each frame on
// its own as always.
std::vector<float> frame_levels(std::span<const float> samples) {
  const std::size_t frames = (samples.size() + level_frame - 1) / level_frame;
  std::vector<float> levels(frames);
  auto measure = [&](std::size_t from, std::size_t to) {
    for (std::size_t frame = from; frame < to; ++frame) {
      const std::size_t start = frame * level_frame, end = std::min(samples.size(), start + level_frame);
      float sum = 0.0f;
      for (std::size_t i = start; i < end; ++i) sum += samples[i] * samples[i];
      levels[frame] = std::sqrt(sum / static_cast<float>(end - start));
    }
  };
  const std::size_t threads = samples.size() > one_pass_limit ? available_processor_threads().value_or(1) : 1;
  if (threads < 2) {
    measure(0, frames);
    return levels;
  }
  std::vector<std::future<void>> parts;
  for (std::size_t t = 0; t < threads; ++t)
    parts.push_back(std::async(std::launch::async, measure, frames * t / threads, frames * (t + 1) / threads));
  for (auto& part : parts) part.get();
  return levels;
}

// The value at that place of the levels in ascending order (only that place is sorted out).
float percentile(std::vector<float> levels, std::size_t percent) {
  const auto at = levels.begin() + static_cast<std::ptrdiff_t>((levels.size() - 1) * percent / 100);
  std::nth_element(levels.begin(), at, levels.end());
  return *at;
}

using PrepareChunk = std::function<std::vector<float>(std::span<const float>, std::size_t)>;  // chunk, first index

// One chunk heard by `processor`, amplified first by `prepare` when the pass has one.
std::expected<std::vector<SpeechSegment>, std::string> hear_chunk(VadProcessor& processor, const PrepareChunk& prepare,
                                                                  std::span<const float> chunk, std::size_t first_index) {
  return prepare ? processor.process(prepare(chunk, first_index)) : processor.process(chunk);
}

// The passes of one detection: the main one and, for a quiet recording, up to two amplified ones.
// Pieces heard in step bring listeners of their own, so their passes have no processor.
struct Pass {
  std::optional<VadProcessor> processor;
  std::vector<SpeechSegment> found;
  PrepareChunk prepare;

  std::expected<void, std::string> feed(std::span<const float> chunk, std::size_t first_index) {
    auto segments = hear_chunk(*processor, prepare, chunk, first_index);
    if (!segments) return std::unexpected(segments.error());
    for (auto& segment : *segments) found.push_back(std::move(segment));
    return {};
  }
  std::expected<void, std::string> flush() {
    auto segments = processor->flush();
    if (!segments) return std::unexpected(segments.error());
    for (auto& segment : *segments) found.push_back(std::move(segment));
    return {};
  }
};

// What one listener heard over one piece, on the file's clock.
struct PieceFinds {
  std::vector<SpeechSegment> own;           // speech that began inside the piece
  std::optional<SpeechSegment> inherited;   // the end of speech already open when the piece began
  bool inherited_still_open = false;        // that speech outlasts the piece
  std::optional<double> open_start_ms;      // speech begun in the piece and still open at its end
};

// What a listener that heard [from, end) of the file found, with the speech open when it reached
// `begin` (`open_at_begin`) and `heard` its finds from `begin` on; the listener of the file's last
// piece flushes.
std::expected<PieceFinds, std::string> finish_piece(VadProcessor& processor, std::vector<SpeechSegment> heard,
                                                    std::optional<std::uint64_t> open_at_begin, std::size_t from,
                                                    std::size_t end, std::size_t file_size) {
  const double offset_ms = static_cast<double>(from) / 16.0;
  PieceFinds finds;
  const auto open_at_end = processor.open_speech_start_ms();
  finds.inherited_still_open = open_at_begin && open_at_end == open_at_begin;
  if (open_at_end && open_at_end != open_at_begin)
    finds.open_start_ms = static_cast<double>(*open_at_end) + offset_ms;
  if (end == file_size) {
    auto flushed = processor.flush();
    if (!flushed) return std::unexpected(flushed.error());
    for (auto& segment : *flushed) heard.push_back(std::move(segment));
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

// One listener over [begin, end) of the file, after the warm-up before `begin`; the last piece also
// flushes. `processed` counts the piece's own samples as they are heard.
std::expected<PieceFinds, std::string> hear_piece(
    VadProcessor processor, const PrepareChunk& prepare,
    std::span<const float> samples, std::size_t begin, std::size_t end, std::atomic<std::size_t>& processed,
    std::atomic<std::size_t>* found_so_far, const std::atomic<bool>& stop) {
  const std::size_t from = warm_up_start(begin);
  auto hear = [&](std::size_t first, std::size_t last, bool counted) -> std::expected<std::vector<SpeechSegment>, std::string> {
    std::vector<SpeechSegment> found;
    for (std::size_t at = first; at < last; at += chunk_samples) {
      if (stop.load()) return std::unexpected(std::string(vad_cancelled_text));
      auto chunk = samples.subspan(at, std::min(chunk_samples, last - at));
      auto segments = hear_chunk(processor, prepare, chunk, at);
      if (!segments) return std::unexpected(segments.error());
      if (counted && found_so_far) *found_so_far += segments->size();
      for (auto& segment : *segments) found.push_back(std::move(segment));
      if (counted) processed += chunk.size();
    }
    return found;
  };
  if (auto warmed = hear(from, begin, false); !warmed) return std::unexpected(warmed.error());
  const auto open_at_begin = begin > 0 ? processor.open_speech_start_ms() : std::nullopt;
  auto heard = hear(begin, end, true);
  if (!heard) return std::unexpected(heard.error());
  return finish_piece(processor, std::move(*heard), open_at_begin, from, end, samples.size());
}

// One listener of a group heard in step: a piece of one pass.
struct Lane {
  VadProcessor processor;
  GivenProbability* given;
  const PrepareChunk* prepare;
  std::size_t from, begin, end;
  bool counts_found;  // the main pass's finds are the ones reported
  std::size_t at = 0;
  bool reached_begin = false;
  std::optional<std::uint64_t> open_at_begin;
  std::vector<SpeechSegment> heard;
};

// Every lane of a group a frame at a time, one model call per step for all of them; a lane whose
// piece is heard sends silence until the others are done. The file's last partial frame is the
// model's input padded with zeros, as the listener's flush pads it.
std::expected<std::vector<PieceFinds>, std::string> hear_lanes(std::vector<Lane>& lanes, BatchSpeechModel& model,
                                                               std::span<const float> samples,
                                                               std::atomic<std::size_t>& processed,
                                                               std::atomic<std::size_t>& found,
                                                               const std::atomic<bool>& stop) {
  const std::size_t steps_between_looks = chunk_samples / level_frame;
  for (auto& lane : lanes) lane.at = lane.from;
  for (std::size_t step = 0;; ++step) {
    if (step % steps_between_looks == 0 && stop.load()) return std::unexpected(std::string(vad_cancelled_text));
    auto rows = model.frames();
    bool any = false;
    for (std::size_t g = 0; g < lanes.size(); ++g) {
      auto& lane = lanes[g];
      auto row = rows.subspan(g * level_frame, level_frame);
      std::fill(row.begin(), row.end(), 0.0f);
      if (lane.at >= lane.end) continue;
      any = true;
      if (!lane.reached_begin && lane.at >= lane.begin) {
        lane.reached_begin = true;
        if (lane.begin > 0) lane.open_at_begin = lane.processor.open_speech_start_ms();
      }
      auto frame = samples.subspan(lane.at, std::min(level_frame, lane.end - lane.at));
      if (*lane.prepare) {
        auto prepared = (*lane.prepare)(frame, lane.at);
        std::copy(prepared.begin(), prepared.end(), row.begin());
      } else {
        std::copy(frame.begin(), frame.end(), row.begin());
      }
    }
    if (!any) break;
    auto probabilities = model.run();
    if (!probabilities) return std::unexpected(probabilities.error());
    for (std::size_t g = 0; g < lanes.size(); ++g) {
      auto& lane = lanes[g];
      if (lane.at >= lane.end) continue;
      const std::size_t length = std::min(level_frame, lane.end - lane.at);
      lane.given->set((*probabilities)[g]);
      auto segments = lane.processor.process(rows.subspan(g * level_frame, length));
      if (!segments) return std::unexpected(segments.error());
      if (lane.reached_begin) {
        if (lane.counts_found) found += segments->size();
        for (auto& segment : *segments) lane.heard.push_back(std::move(segment));
        processed += length;
      }
      lane.at += length;
    }
  }
  std::vector<PieceFinds> finds;
  for (auto& lane : lanes) {
    auto piece = finish_piece(lane.processor, std::move(lane.heard), lane.open_at_begin, lane.from, lane.end,
                              samples.size());
    if (!piece) return std::unexpected(piece.error());
    finds.push_back(std::move(*piece));
  }
  return finds;
}

// The pieces' finds in order as one listener's: speech open across a border keeps the start the
// earlier piece saw and ends where the later piece heard it end (its audio cut from the file).
std::vector<SpeechSegment> join_pieces(std::vector<PieceFinds>& pieces, std::span<const float> samples) {
  std::vector<SpeechSegment> joined;
  bool open = false;
  double open_ms = 0;
  for (auto& piece : pieces) {
    if (open && piece.inherited) {
      const auto first = std::min(samples.size(), static_cast<std::size_t>(open_ms * 16.0));
      const auto last = std::clamp(static_cast<std::size_t>(piece.inherited->end_ms * 16.0), first, samples.size());
      joined.push_back(SpeechSegment{std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                                                        samples.begin() + static_cast<std::ptrdiff_t>(last)),
                                     open_ms, piece.inherited->end_ms, piece.inherited->confidence});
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

// Every pass over every piece on a few workers, with the caller's progress and cancel request
// served from this thread; none when the file is too short to share out.
std::size_t worker_threads(const FileVadReporting& reporting) {
  return reporting.workers > 0 ? reporting.workers : available_processor_threads().value_or(1);
}

// How many pieces each pass of a long file is cut into; fewer than 2 when it is heard whole.
std::size_t piece_count_for(std::size_t n, std::size_t passes, const FileVadReporting& reporting) {
  if (n <= one_pass_limit) return 0;
  const std::size_t threads = worker_threads(reporting);
  // In groups a worker hears several pieces per model call: more, shorter pieces.
  const std::size_t wanted =
      reporting.batch_model ? std::max(threads, threads * batch_streams / passes) : threads;
  return std::min(wanted, n / min_piece_samples);
}

std::optional<std::expected<void, std::string>> hear_in_parallel(
    std::vector<Pass>& passes, std::span<const float> samples, std::uint32_t redemption_ms,
    const FileVadReporting& reporting, const std::function<std::expected<VadProcessor, std::string>()>& make_processor) {
  const std::size_t n = samples.size();
  const std::size_t threads = worker_threads(reporting);
  const bool batched = static_cast<bool>(reporting.batch_model);
  const std::size_t piece_count = piece_count_for(n, passes.size(), reporting);
  if (piece_count < 2) return std::nullopt;
  // Equal pieces on the frame grid; the last takes the rest.
  const std::size_t piece_length = n / piece_count / level_frame * level_frame;
  std::vector<std::size_t> borders;
  for (std::size_t k = 0; k < piece_count; ++k) borders.push_back(k * piece_length);
  borders.push_back(n);
  LOG_INFO(file_vad_log, "VAD: Processing large file ({} samples = {:.1f}s) in {} pieces on {} workers", n,
           static_cast<double>(n) / 16000.0, piece_count, std::min(threads, piece_count * passes.size()));

  const std::size_t jobs = passes.size() * piece_count;
  std::vector<std::optional<std::expected<PieceFinds, std::string>>> results(jobs);
  std::atomic<std::size_t> next{0}, processed{0}, found{0};
  std::atomic<bool> stop{false};
  std::mutex making;
  auto work = [&] {
    for (std::size_t job = next++; job < jobs; job = next++) {
      const std::size_t pass = job / piece_count, piece = job % piece_count;
      // The first piece has no warm-up: the pass's own processor, still fresh, hears it.
      std::expected<VadProcessor, std::string> processor = [&]() -> std::expected<VadProcessor, std::string> {
        if (piece == 0) return std::move(*passes[pass].processor);
        std::lock_guard lock(making);
        return make_processor();
      }();
      if (!processor) {
        results[job] = std::unexpected(processor.error());
        stop = true;
        continue;
      }
      results[job] = hear_piece(std::move(*processor), passes[pass].prepare, samples, borders[piece],
                                borders[piece + 1], processed, pass == 0 ? &found : nullptr, stop);
      if (!*results[job]) stop = true;
    }
  };
  // A group of pieces on one worker, heard in step through one batch model.
  auto work_in_step = [&](std::size_t group, std::size_t groups) {
    std::vector<std::size_t> mine;
    for (std::size_t job = group; job < jobs; job += groups) mine.push_back(job);
    auto fail = [&](const std::string& error) {
      for (std::size_t job : mine) results[job] = std::unexpected(error);
      stop = true;
    };
    auto model = [&] {
      std::lock_guard lock(making);
      return reporting.batch_model(mine.size());
    }();
    if (!model) return fail(model.error());
    std::vector<Lane> lanes;
    for (std::size_t job : mine) {
      const std::size_t pass = job / piece_count, piece = job % piece_count;
      auto given = std::make_unique<GivenProbability>();
      GivenProbability* told = given.get();
      auto processor = create_vad_processor(16000, redemption_ms, std::move(given));
      if (!processor) return fail(processor.error());
      lanes.push_back(Lane{std::move(*processor), told, &passes[pass].prepare, warm_up_start(borders[piece]),
                           borders[piece], borders[piece + 1], pass == 0});
    }
    auto finds = hear_lanes(lanes, **model, samples, processed, found, stop);
    if (!finds) return fail(finds.error());
    for (std::size_t k = 0; k < mine.size(); ++k) results[mine[k]] = std::move((*finds)[k]);
  };
  std::vector<std::future<void>> workers;
  const std::size_t worker_count = std::min(threads, jobs);
  for (std::size_t w = 0; w < worker_count; ++w)
    workers.push_back(batched ? std::async(std::launch::async, work_in_step, w, worker_count)
                              : std::async(std::launch::async, work));

  const std::size_t total = n * passes.size();
  std::size_t last_reported = 0;
  bool cancelled = false;
  // The first worker still running, if any.
  auto running = [&]() -> std::future<void>* {
    for (auto& worker : workers)
      if (worker.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) return &worker;
    return nullptr;
  };
  // Reports at least 5 points apart, each followed by a look at the cancel request.
  auto report = [&](std::size_t percent) {
    if (reporting.progress)
      reporting.progress(reporting.base_percentage + static_cast<std::uint32_t>(static_cast<double>(percent) * 0.05),
                         fmt::format("Detecting speech segments... {}% ({} found)", percent, found.load()));
    last_reported = percent;
    if (reporting.cancel_requested && reporting.cancel_requested()) {
      LOG_INFO(file_vad_log, "VAD: Cancelled by callback at {}%", percent);
      cancelled = true;
      stop = true;
    }
  };
  while (auto* worker = running()) {
    worker->wait_for(std::chrono::milliseconds(50));
    const std::size_t percent = processed.load() * 100 / total;
    if (!cancelled && percent >= last_reported + 5) report(percent);
  }
  for (auto& worker : workers) worker.get();
  for (auto& result : results)
    if (result && !*result && result->error() != vad_cancelled_text)
      return std::expected<void, std::string>(std::unexpected(result->error()));
  if (!cancelled && last_reported < 100) report(100);
  if (cancelled) return std::expected<void, std::string>(std::unexpected(std::string(vad_cancelled_text)));
  for (auto& result : results)
    if (!*result) return std::expected<void, std::string>(std::unexpected(result->error()));

  for (std::size_t pass = 0; pass < passes.size(); ++pass) {
    std::vector<PieceFinds> pieces;
    for (std::size_t piece = 0; piece < piece_count; ++piece) pieces.push_back(std::move(**results[pass * piece_count + piece]));
    passes[pass].found = join_pieces(pieces, samples);
  }
  return std::expected<void, std::string>();
}

}  // namespace

std::atomic<bool> IMPORT_CANCEL_REQUESTED{false};
std::atomic<bool> RETRANSCRIPTION_CANCEL_REQUESTED{false};

namespace {
float quiet_recording_gain(const std::vector<float>& levels) {
  if (levels.empty()) return 1.0f;
  float level = percentile(levels, 99);
  if (level <= 0.0f) return 1.0f;
  return std::clamp(0.2f / level, 1.0f, 300.0f);
}

std::optional<std::vector<float>> quiet_frame_gains(const std::vector<float>& levels) {
  if (levels.empty()) return std::nullopt;
  float threshold = std::max(2.0f * percentile(levels, 5), 0.0002f);
  std::vector<float> gains(levels.size(), 1.0f);
  std::size_t strong = 0;
  // The loudest of frames i - 33 … i + 33 as the window slides: the frames that may still be the
  // loudest, in the window's order and getting quieter.
  std::deque<std::size_t> candidates;
  std::size_t next = 0;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const std::size_t from = i >= 33 ? i - 33 : 0;
    const std::size_t to = std::min(levels.size() - 1, i + 33);
    for (; next <= to; ++next) {
      while (!candidates.empty() && levels[candidates.back()] <= levels[next]) candidates.pop_back();
      candidates.push_back(next);
    }
    while (candidates.front() < from) candidates.pop_front();
    const float loudest = levels[candidates.front()];
    if (loudest > threshold) gains[i] = std::clamp(0.2f / loudest, 1.0f, 100.0f);
    if (gains[i] >= 3.0f) ++strong;
  }
  if (strong <= 9) return std::nullopt;
  return gains;
}
}  // namespace

float compute_quiet_recording_gain(std::span<const float> samples) {
  return quiet_recording_gain(frame_levels(samples));
}

std::optional<std::vector<float>> compute_quiet_frame_gains(std::span<const float> samples) {
  return quiet_frame_gains(frame_levels(samples));
}

std::vector<float> apply_gain_clamped(std::span<const float> samples, float gain) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = std::clamp(samples[i] * gain, -1.0f, 1.0f);
  return out;
}

std::vector<float> apply_frame_gains(std::span<const float> samples, std::span<const float> frame_gains,
                                     std::size_t first_index) {
  std::vector<float> out(samples.size());
  const std::size_t last = frame_gains.empty() ? 0 : frame_gains.size() - 1;
  auto gain_of = [&](std::size_t frame) { return frame_gains.empty() ? 1.0f : frame_gains[frame]; };
  for (std::size_t k = 0; k < samples.size(); ++k) {
    float e = static_cast<float>(first_index + k) / static_cast<float>(level_frame) - 0.5f;
    if (e < 0.0f) e = 0.0f;
    auto lower = std::min(static_cast<std::size_t>(std::floor(e)), last);
    auto upper = std::min(static_cast<std::size_t>(std::floor(e)) + 1, last);
    float fraction = std::clamp(e - static_cast<float>(lower), 0.0f, 1.0f);
    float gain = fraction * gain_of(upper) + (1.0f - fraction) * gain_of(lower);
    out[k] = std::clamp(samples[k] * gain, -1.0f, 1.0f);
  }
  return out;
}

namespace {

// Unites the finds of several passes and cuts every united stretch again from the file's samples;
// long results are cut on several threads.
std::vector<SpeechSegment> merge_passes(std::initializer_list<const std::vector<SpeechSegment>*> lists,
                                        std::span<const float> samples) {
  struct Range {
    std::size_t start, end;
    float confidence;
  };
  const std::size_t n = samples.size();
  std::vector<Range> ranges;
  for (const auto* list : lists) {
    for (const auto& segment : *list) {
      double at = std::round(segment.start_ms * 16.0);
      std::size_t start = at <= 0 ? 0 : std::min(n, static_cast<std::size_t>(std::min(at, 1e18)));
      std::size_t end = std::min(n, start + segment.samples.size());
      if (end > start) ranges.push_back({start, end, segment.confidence});
    }
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Range> kept;
  std::size_t total = 0;
  for (const auto& range : ranges) {
    if (!kept.empty() && kept.back().end >= range.start) {
      total += std::max(kept.back().end, range.end) - kept.back().end;
      kept.back().end = std::max(kept.back().end, range.end);
      kept.back().confidence = std::max(kept.back().confidence, range.confidence);
    } else {
      kept.push_back(range);
      total += range.end - range.start;
    }
  }
  std::vector<SpeechSegment> merged(kept.size());
  auto cut = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const auto& range = kept[k];
      merged[k] = SpeechSegment{std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(range.start),
                                                   samples.begin() + static_cast<std::ptrdiff_t>(range.end)),
                                static_cast<double>(range.start) / 16.0, static_cast<double>(range.end) / 16.0,
                                range.confidence};
    }
  };
  // Past a minute of speech the copies (fresh memory for each) are shared out in equal parts.
  const std::size_t threads = std::min<std::size_t>(available_processor_threads().value_or(1), kept.size());
  if (total <= one_pass_limit || threads < 2) {
    cut(0, kept.size());
    return merged;
  }
  std::vector<std::future<void>> parts;
  std::size_t first = 0, share = 0;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    share += kept[k].end - kept[k].start;
    if (share * threads >= total * (parts.size() + 1) || k + 1 == kept.size()) {
      parts.push_back(std::async(std::launch::async, cut, first, k + 1));
      first = k + 1;
    }
  }
  for (auto& part : parts) part.get();
  return merged;
}

}  // namespace

std::vector<SpeechSegment> merge_speech_segments(const std::vector<SpeechSegment>& first,
                                                 const std::vector<SpeechSegment>& second,
                                                 std::span<const float> samples) {
  return merge_passes({&first, &second}, samples);
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_in_file(
    std::span<const float> samples, std::uint32_t redemption_ms, const FileVadReporting& reporting,
    const std::function<std::expected<VadProcessor, std::string>()>& make_processor) {
  const std::size_t n = samples.size();
  std::vector<Pass> passes;
  passes.push_back(Pass{std::nullopt, {}, nullptr});
  const auto levels = frame_levels(samples);
  float gain = quiet_recording_gain(levels);
  if (gain > 1.0f) {
    LOG_INFO(file_vad_log, "VAD: quiet recording, also listening for speech at x{:.1f}", gain);
    passes.push_back(Pass{std::nullopt, {}, [gain](std::span<const float> chunk, std::size_t) {
                            return apply_gain_clamped(chunk, gain);
                          }});
  }
  if (auto frame_gains = quiet_frame_gains(levels))
    passes.push_back(Pass{std::nullopt, {},
                          [gains = std::move(*frame_gains)](std::span<const float> chunk, std::size_t first) {
                            return apply_frame_gains(chunk, gains, first);
                          }});
  // Every pass's processor, before any audio is heard; pieces heard in step need none (building a
  // Silero session for each would only delay them).
  if (!reporting.batch_model || piece_count_for(n, passes.size(), reporting) < 2) {
    for (auto& pass : passes) {
      auto processor = make_processor();
      if (!processor) return std::unexpected(processor.error());
      pass.processor.emplace(std::move(*processor));
    }
  }

  std::optional<std::expected<void, std::string>> shared_out;
  if (n > one_pass_limit) shared_out = hear_in_parallel(passes, samples, redemption_ms, reporting, make_processor);
  if (shared_out) {
    if (!*shared_out) return std::unexpected(shared_out->error());
  } else if (n <= one_pass_limit) {
    for (auto& pass : passes)
      if (auto fed = pass.feed(samples, 0); !fed) return std::unexpected(fed.error());
  } else {
    LOG_INFO(file_vad_log, "VAD: Processing large file ({} samples = {:.1f}s), will log progress...", n,
             static_cast<double>(n) / 16000.0);
    const std::size_t total = (n + chunk_samples - 1) / chunk_samples;
    std::size_t last_reported = 0;
    for (std::size_t index = 0; index < total; ++index) {
      const std::size_t first = index * chunk_samples;
      auto chunk = samples.subspan(first, std::min(chunk_samples, n - first));
      auto began = std::chrono::steady_clock::now();
      std::size_t found_before = passes[0].found.size();
      for (auto& pass : passes)
        if (auto fed = pass.feed(chunk, first); !fed) return std::unexpected(fed.error());
      auto elapsed = std::chrono::steady_clock::now() - began;
      LOG_DEBUG(file_vad_log, "VAD: Chunk {}/{} processed in {}ms, found {} segments", index + 1, total,
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                passes[0].found.size() - found_before);
      if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() > 1)
        LOG_WARN(file_vad_log, "VAD: Chunk {} took {}ms - possible performance issue", index + 1,
                 std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

      std::size_t percent = (first + chunk.size()) * 100 / n;
      if (percent < last_reported + 5) continue;
      LOG_DEBUG(file_vad_log, "VAD: Progress {}% ({} segments found so far)", percent, passes[0].found.size());
      std::size_t longest = 0;
      for (const auto& pass : passes) longest = std::max(longest, pass.found.size());
      if (reporting.progress)
        reporting.progress(reporting.base_percentage + static_cast<std::uint32_t>(static_cast<double>(percent) * 0.05),
                           fmt::format("Detecting speech segments... {}% ({} found)", percent, longest));
      if (reporting.cancel_requested && reporting.cancel_requested()) {
        LOG_INFO(file_vad_log, "VAD: Cancelled by callback at {}%", percent);
        return std::unexpected(std::string(vad_cancelled_text));
      }
      last_reported = percent;
    }
  }

  if (!shared_out)
    for (auto& pass : passes)
      if (auto flushed = pass.flush(); !flushed) return std::unexpected(flushed.error());
  // Uniting the passes' finds at once gives what uniting them one after another would: the same
  // stretches, each with the best confidence among its finds.
  std::vector<SpeechSegment> result;
  if (passes.size() == 1) result = std::move(passes[0].found);
  else if (passes.size() == 2) result = merge_passes({&passes[0].found, &passes[1].found}, samples);
  else result = merge_passes({&passes[0].found, &passes[1].found, &passes[2].found}, samples);
  if (n > one_pass_limit) LOG_INFO(file_vad_log, "VAD: Complete! Found {} speech segments", result.size());
  return result;
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_for_retranscription(
    std::span<const float> samples, std::uint32_t redemption_ms, App& app, const std::string& meeting_id) {
  FileVadReporting reporting{
      [&](std::uint32_t percentage, const std::string& message) {
        emit_retranscription_progress(app, meeting_id, "vad", percentage, message);
      },
      [] { return RETRANSCRIPTION_CANCEL_REQUESTED.load(); }, 20};
  reporting.batch_model = create_vad_batch_model;
  return detect_speech_in_file(samples, redemption_ms, reporting,
                               [&] { return create_vad_processor(16000, redemption_ms); });
}

std::expected<std::vector<SpeechSegment>, std::string> detect_speech_for_import(std::span<const float> samples,
                                                                                std::uint32_t redemption_ms,
                                                                                App& app) {
  FileVadReporting reporting{[&](std::uint32_t percentage, const std::string& message) {
                               emit_import_progress(app, "vad", percentage, message);
                             },
                             [] { return IMPORT_CANCEL_REQUESTED.load(); }, 25};
  reporting.batch_model = create_vad_batch_model;
  return detect_speech_in_file(samples, redemption_ms, reporting,
                               [&] { return create_vad_processor(16000, redemption_ms); });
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
