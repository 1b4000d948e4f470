// A mutual-exclusion lock whose waiters take it in the order they asked for it (first come, first
// served), for work that queues behind a long holder and must not be overtaken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tovrinax {

class TicketLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    auto ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tovrinax
