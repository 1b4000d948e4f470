// The file detector's passes: the main listener's over the file's pieces and the amplified ones
// beside it, heard by a few workers, their finds joined and united.
//
// The file is heard in pieces by a few workers. Each worker hears up to a batch of pieces at once,
// one model call per 30-ms step for all of them (every piece a row with its own recurrent state),
// and takes the next piece into a row as soon as one is done. Every piece but the file's first is
// heard after the 5 s before it, so the model's memory has settled by the piece's first frame;
// the pieces' finds are then joined into the segments one listener would have found. A file still
// decoded is heard once its decode has ended (its levels measured as it comes): the amplified
// passes' gains come from the levels of the whole file, and every listener of a piece then hears
// it beside the others. An amplified
// frame that one gain takes nowhere past -1 or 1 goes to the model as the file's samples and the
// gain, so the listeners of one place in one call sum its spectrum once.
#include "audio/pipeline/file_vad_detail.hpp"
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
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tovrinax::audio {
namespace file_vad_detail {
namespace {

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
    // While the file is decoded, the levels of the frames come so far are measured.
    std::vector<float> levels;
    std::size_t measured = 0;
    for (;;) {
      if (aborted()) return std::unexpected(std::string(vad_cancelled_text));
      const std::size_t wanted = n_ + min_piece_samples;
      n_ = source_.wait_for(wanted);
      if (n_ < wanted || source_.complete()) {
        n_ = source_.wait_for(std::numeric_limits<std::size_t>::max());
        break;  // the decode has ended
      }
      const std::size_t whole = n_ / level_frame;
      levels.resize(whole);
      measure_levels(source_, whole * level_frame, measured, whole, levels.data());
      measured = whole;
    }
    if (!source_.complete()) return std::unexpected(std::string(ended_early_text));
    if (n_ == 0) return {};
    if (n_ > one_pass_limit)
      LOG_INFO(file_vad_log, "VAD: Processing large file ({} samples = {:.1f}s) in pieces on {} workers", n_,
               static_cast<double>(n_) / 16000.0, workers_);
    release_main_pieces();

    // An end that scaled the file down leaves the levels measured so far not the file's.
    if (!source_.values_kept() || measured == 0) {
      levels = frame_levels(source_, n_, workers_);
    } else {
      levels.resize((n_ + level_frame - 1) / level_frame);
      measure_levels(source_, n_, measured, levels.size(), levels.data());
    }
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

}  // namespace
}  // namespace file_vad_detail

std::expected<std::vector<SpeechRange>, std::string> detect_speech_ranges(const SampleSource& source,
                                                                          std::uint32_t redemption_ms,
                                                                          const FileVadReporting& reporting) {
  file_vad_detail::FileDetection detection(source, redemption_ms, reporting);
  return detection.run();
}

}  // namespace tovrinax::audio
