// The 16 kHz mono samples of a decoded file, written once from start to end and read back by range
// from any thread while they are still being written. A spool lives in memory, or in an unnamed
// temporary file of a folder (gone with the spool, or with the process) so that a file of any
// length costs no more memory than a short one.
//
// The conversion stores its samples before it knows the whole file's peak; the peak's scale is set
// at the end (`finish`), and readers get every value as the conversion's end defines it: times the
// scale when that is below 1, then clamped to [-1, 1].
#pragma once

#include <condition_variable>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovrinax::audio {

// Each value of `in` times `scale`, held within [-1, 1], into `out` (of the same length; it may be
// `in`): to the bit what std::clamp(value * scale, -1.0f, 1.0f) gives, a value that is not a
// number included, four values at a time.
void scale_within_unit(std::span<const float> in, float scale, std::span<float> out);

// 16 kHz mono audio that readers take by range, possibly while it still grows.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Waits until at least `count` samples can be read or the source ended; answers how many can.
  virtual std::size_t wait_for(std::size_t count) const = 0;
  // Values [from, from + out.size()), which must be readable.
  virtual void read(std::size_t from, std::span<float> out) const = 0;
  // Once it ended: whether the writer finished it (false: it gave up part way).
  virtual bool complete() const = 0;
  // Once it ended: whether values read while it grew are still its values (false: its end scaled
  // them).
  virtual bool values_kept() const = 0;
};

// Samples in memory as a source that is complete from the start.
class SpanSource final : public SampleSource {
 public:
  explicit SpanSource(std::span<const float> samples) : samples_(samples) {}
  std::size_t wait_for(std::size_t) const override { return samples_.size(); }
  void read(std::size_t from, std::span<float> out) const override;
  bool complete() const override { return true; }
  bool values_kept() const override { return true; }

 private:
  std::span<const float> samples_;
};

class SampleSpool final : public SampleSource {
 public:
  static std::unique_ptr<SampleSpool> in_memory();
  // Keeps nothing but the count: for a decode that only wants the length (reads give silence).
  static std::unique_ptr<SampleSpool> counting();
  // Fails with the system's reason when the folder takes no temporary file.
  static std::expected<std::unique_ptr<SampleSpool>, std::string> in_folder(const std::filesystem::path& folder);
  ~SampleSpool();
  SampleSpool(const SampleSpool&) = delete;
  SampleSpool& operator=(const SampleSpool&) = delete;

  // The writer's side, from one thread. A write the file refuses (a full disk) ends the spool with
  // the system's error number.
  void append(std::span<const float> samples);
  // No more samples; `scale` applies to every value read from now on.
  void finish(float scale);
  // The writer stopped without an end (its error): readers stop waiting.
  void abandon();

  // Samples readable now.
  std::size_t size() const;
  std::size_t wait_for(std::size_t count) const override;
  bool finished() const;
  // Why the spool stopped taking samples, if a write failed: the system's error number.
  std::optional<int> failure() const;

  void read(std::size_t from, std::span<float> out) const override;
  std::vector<float> read(std::size_t from, std::size_t count) const;
  bool complete() const override { return finished(); }
  bool values_kept() const override;

 private:
  SampleSpool() = default;
  void flush_pending();
  void publish(std::size_t readable);

  int fd_ = -1;                                 // the file, or -1 in memory
  bool counting_ = false;
  std::vector<std::unique_ptr<float[]>> blocks_;  // in memory: fixed blocks that never move
  std::vector<float> pending_;                  // the file's write buffer
  std::size_t stored_ = 0;                      // written by the writer (file: flushed or pending)

  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::size_t readable_ = 0;
  bool ended_ = false;
  bool finished_ = false;
  float scale_ = 1.0f;
  std::optional<int> failure_;
};

}  // namespace tovrinax::audio
