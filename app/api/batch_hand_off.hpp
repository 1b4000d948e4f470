// Rows read on one thread and written on another, in batches: the reader steps a statement on the
// blocking pool while the writer turns the rows read so far into the answer's text and sends it,
// so a long answer takes about as long as reading its rows alone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace tovrinax::api {

// Emptied batches go back to be filled again, so the rows' strings keep their memory and at most
// `batch_count` batches of `batch_rows` rows exist. A batch is any container of rows (a vector of
// rows, or rows with their texts in one block).
template <class BatchType>
class BatchHandOff {
 public:
  static constexpr std::size_t batch_rows = 256;
  static constexpr std::size_t batch_count = 8;
  using Batch = BatchType;

  BatchHandOff() : empty_(batch_count) {}

  // Reader: the next batch to fill (its rows are spare ones to reuse); none once the writer has stopped.
  std::optional<Batch> take_empty() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !empty_.empty(); });
    if (closed_) return std::nullopt;
    auto batch = std::move(empty_.back());
    empty_.pop_back();
    return batch;
  }
  void put_full(Batch batch) { change([&] { full_.push_back(std::move(batch)); }); }
  // Reader: every row has been read.
  void finish() { change([&] { finished_ = true; }); }
  // Reader: the reading failed; the writer gets the error after the rows read before it.
  void fail(std::exception_ptr error) {
    change([&] {
      finished_ = true;
      error_ = std::move(error);
    });
  }

  // Writer: the next batch of rows; none once all have been read. The reader's error is thrown here.
  std::optional<Batch> take_full() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !full_.empty() || finished_; });
    if (!full_.empty()) {
      auto batch = std::move(full_.front());
      full_.pop_front();
      return batch;
    }
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }
  void give_back(Batch batch) { change([&] { empty_.push_back(std::move(batch)); }); }
  // Writer: no more batches are taken; the reader stops at its next one.
  void close() { change([&] { closed_ = true; }); }

 private:
  template <class F>
  void change(F&& apply) {
    {
      std::lock_guard lock(mutex_);
      apply();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Batch> empty_;
  std::deque<Batch> full_;
  bool finished_ = false;
  bool closed_ = false;
  std::exception_ptr error_;
};

// Closes the hand-off when the writer is done, however it ends.
template <class Batch>
struct ClosedWhenDone {
  BatchHandOff<Batch>& hand;
  ~ClosedWhenDone() { hand.close(); }
};

}  // namespace tovrinax::api
