// A pool of threads that are started as work arrives, up to a cap, and end after a while without
// work: a burst gets its threads, an idle program keeps none of them (each thread also holds a
// stack and, with glibc, possibly a malloc arena).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tovrinax {

struct ElasticPoolOptions {
  std::string thread_name;
  std::size_t max_threads = 8;
  std::chrono::milliseconds idle_timeout{15'000};
};

class ElasticPool {
 public:
  explicit ElasticPool(ElasticPoolOptions options);
  ~ElasticPool();  // shutdown(false) unless shut down already
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs `job` on a free thread, a new one while under the cap, or queues it. Dropped after shutdown.
  void post(std::function<void()> job);

  // Takes no more work; `drain` runs what is queued first, otherwise it is dropped. Waits until every
  // thread has ended. Must not be called from one of the pool's threads.
  void shutdown(bool drain);

  // Threads alive now (working or idle).
  std::size_t threads() const;

  struct State;  // shared with the threads, which may outlive the pool object by a few instructions

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tovrinax
