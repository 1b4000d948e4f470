/*
 * Holds a decode's samples while one thread writes them and others read. `append` puts them in
 * memory blocks, in a write buffer that `flush_pending` sends to the file, or only counts them.
 * `publish` then raises the readable count under the mutex and wakes `wait_for`, so a reader
 * should ask only for ranges below the count it was given. `finish` or `abandon` ends the growth
 * and releases every waiter. Stored values stay unscaled: `read` applies scale and clamp to the
 * copy it hands out.
 */
#include "audio/decode/sample_spool.hpp"
#include "records/caught.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tovrinax::audio {

void scale_within_unit(std::span<const float> in, float scale, std::span<float> out) {
  std::size_t i = 0;
#if defined(__x86_64__)
  // min(1, v) is 1 when 1 < v and v otherwise (a NaN too), max(-1, that) likewise: std::clamp's
  // comparisons, in its order.
  const __m128 gain = _mm_set1_ps(scale), low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f);
  // Loads and stores are the unaligned kind, so a span may start anywhere. Of 10 values this loop
  // does 0 to 7 and the one below does 8 and 9.
  for (; i + 4 <= in.size(); i += 4)
    _mm_storeu_ps(out.data() + i, _mm_max_ps(low, _mm_min_ps(high, _mm_mul_ps(_mm_loadu_ps(in.data() + i), gain))));
#endif
  for (; i < in.size(); ++i) out[i] = std::clamp(in[i] * scale, -1.0f, 1.0f);
}

namespace fs = std::filesystem;

namespace {
constexpr std::size_t block_samples = std::size_t{1} << 20;  // 4 MB per block in memory
// 65,536 samples, about 4.1 s at 16 kHz: readers of a file spool see it grow in steps of this size
// until `finish` flushes the rest.
constexpr std::size_t write_buffer_samples = std::size_t{1} << 16;

std::string system_reason(int code) { return std::error_code(code, std::generic_category()).message(); }

// An unnamed file in the folder: O_TMPFILE where the file system has it, otherwise a new file that
// is unlinked at once.
std::expected<int, std::string> open_unnamed_file(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These three codes are taken to mean that O_TMPFILE is not supported here. Anything else, such
  // as a missing folder or a denied permission, is reported at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(system_reason(errno));
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto path = folder / (".tovrinax_samples_" + std::to_string(random()) + ".tmp");
    // O_EXCL refuses a name that exists, so another spool's file is never opened; a clash gives
    // EEXIST and the next attempt draws a new number.
    fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::unlink(path.c_str());
      return fd;
    }
    if (errno != EEXIST) return std::unexpected(system_reason(errno));
  }
  return std::unexpected(system_reason(EEXIST));
}
}  // namespace

void SpanSource::read(std::size_t from, std::span<float> out) const {
  std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(from), out.size(), out.begin());
}

std::unique_ptr<SampleSpool> SampleSpool::in_memory() { return std::unique_ptr<SampleSpool>(new SampleSpool()); }

std::unique_ptr<SampleSpool> SampleSpool::counting() {
  auto spool = std::unique_ptr<SampleSpool>(new SampleSpool());
  spool->counting_ = true;
  return spool;
}

std::expected<std::unique_ptr<SampleSpool>, std::string> SampleSpool::in_folder(const fs::path& folder) {
  auto fd = TRY(open_unnamed_file(folder));
  std::unique_ptr<SampleSpool> spool(new SampleSpool());
  spool->fd_ = fd;
  // `append` never fills the buffer past this size and clearing keeps the capacity, so it is
  // allocated once.
  spool->pending_.reserve(write_buffer_samples);
  return spool;
}

SampleSpool::~SampleSpool() {
  if (fd_ >= 0) ::close(fd_);
}

void SampleSpool::append(std::span<const float> samples) {
  // After a refused write, later samples are dropped without a word; the writer learns of it from
  // `failure`.
  if (failure()) return;
  if (counting_) {
    stored_ += samples.size();
    publish(stored_);
    return;
  }
  if (fd_ < 0) {
    while (!samples.empty()) {
      // Zero means that there is no block yet or the last one is full: at 1,048,576 stored samples
      // the second block is added.
      const std::size_t at = stored_ % block_samples;
      if (at == 0) {
        // Adding a block can move the list of pointers while `read` looks one up, hence the lock.
        // The blocks themselves stay put.
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::make_unique<float[]>(block_samples));
      }
      float* block;
      {
        std::lock_guard lock(mutex_);
        block = blocks_.back().get();
      }
      // The copy needs no lock, as these samples lie past the published count. With 1,048,550
      // stored, an append of 100 puts 26 in this block and 74 in the next.
      const std::size_t count = std::min(samples.size(), block_samples - at);
      std::copy_n(samples.begin(), count, block + at);
      stored_ += count;
      samples = samples.subspan(count);
    }
    publish(stored_);
    return;
  }
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), write_buffer_samples - pending_.size());
    pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
    samples = samples.subspan(count);
    // A write the file refused keeps the buffer full: the rest is not taken.
    if (pending_.size() == write_buffer_samples) flush_pending();
    if (failure()) return;
  }
}

void SampleSpool::flush_pending() {
  if (pending_.empty()) return;
  const auto* bytes = reinterpret_cast<const char*>(pending_.data());
  std::size_t left = pending_.size() * sizeof(float);
  // For a file, `stored_` grows only after a whole buffer is written, so it is also where this
  // buffer begins.
  auto offset = static_cast<off_t>(stored_ * sizeof(float));
  while (left > 0) {
    ssize_t wrote = ::pwrite(fd_, bytes, left, offset);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a full disk. Ending the spool here wakes the readers,
    // who can still read what was published before.
    if (wrote <= 0) {
      std::lock_guard lock(mutex_);
      failure_ = wrote < 0 ? errno : ENOSPC;
      ended_ = true;
      grown_.notify_all();
      return;
    }
    bytes += wrote;
    offset += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  stored_ += pending_.size();
  pending_.clear();
  publish(stored_);
}

void SampleSpool::publish(std::size_t readable) {
  std::lock_guard lock(mutex_);
  readable_ = readable;
  grown_.notify_all();
}

void SampleSpool::finish(float scale) {
  // Must come before the lock, because `flush_pending` takes the same mutex. If this last write
  // fails, the spool ends but does not count as finished.
  if (fd_ >= 0) flush_pending();
  std::lock_guard lock(mutex_);
  scale_ = scale;
  finished_ = !failure_;
  ended_ = true;
  grown_.notify_all();
}

void SampleSpool::abandon() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  grown_.notify_all();
}

std::size_t SampleSpool::size() const {
  std::lock_guard lock(mutex_);
  return readable_;
}

std::size_t SampleSpool::wait_for(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // The answer can be less than `count`: a spool that ended at 12,000 samples answers 12,000 to a
  // wait for 16,000.
  grown_.wait(lock, [&] { return readable_ >= count || ended_; });
  return readable_;
}

bool SampleSpool::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool SampleSpool::values_kept() const {
  std::lock_guard lock(mutex_);
  // With a scale of 0.5, a 0.8 read during the writing reads as 0.4 afterwards; a scale of 1 or
  // more changes nothing, since `read` caps it at 1.
  return finished_ && scale_ >= 1.0f;
}

std::optional<int> SampleSpool::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void SampleSpool::read(std::size_t from, std::span<float> out) const {
  float scale = 1.0f;
  {
    std::lock_guard lock(mutex_);
    // Taken once per call, so one range never mixes scaled and unscaled values.
    if (finished_) scale = scale_;
  }
  if (counting_) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  if (fd_ < 0) {
    std::size_t at = from, done = 0;
    while (done < out.size()) {
      const float* block;
      {
        std::lock_guard lock(mutex_);
        block = blocks_[at / block_samples].get();
      }
      const std::size_t offset = at % block_samples;
      // A range may cross blocks: 10 values from 1,048,570 are 6 from the first block and 4 from
      // the second.
      const std::size_t count = std::min(out.size() - done, block_samples - offset);
      std::copy_n(block + offset, count, out.data() + done);
      done += count;
      at += count;
    }
  } else {
    auto* bytes = reinterpret_cast<char*>(out.data());
    std::size_t left = out.size() * sizeof(float);
    auto offset = static_cast<off_t>(from * sizeof(float));
    while (left > 0) {
      // `pread` carries its own offset, so readers and the writer share the descriptor without
      // moving each other's position.
      ssize_t got = ::pread(fd_, bytes, left, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // The file lost what was written to it: what cannot be read is silence.
        std::fill(bytes, bytes + left, 0);
        break;
      }
      bytes += got;
      offset += got;
      left -= static_cast<std::size_t>(got);
    }
  }
  // The conversion's end: a peak above 1.0 scaled away, then every value within [-1, 1] (a value
  // times 1 is that value).
  scale_within_unit(out, std::min(scale, 1.0f), out);
}

std::vector<float> SampleSpool::read(std::size_t from, std::size_t count) const {
  std::vector<float> out(count);
  read(from, out);
  return out;
}

}  // namespace tovrinax::audio
