// The program's shared asynchronous runtime: worker threads for tasks, a separate pool for work
// that blocks (SQLite, files, child-process I/O), timers through the io_context.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <source_location>
#include <type_traits>

namespace asio {
class io_context;
}  // namespace asio

namespace tovrinax {

struct RuntimeOptions {
  unsigned worker_threads = 0;    // 0: the processor count, 4 to 8
  unsigned blocking_threads = 32;  // at most; started on demand, ended after a while idle
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops the workers and joins them
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a detached task; an exception escaping it is reported as a panic and ends it alone.
  void spawn(std::function<void()> task, std::source_location where = std::source_location::current());
  // Starts a detached task once `delay` has passed, without holding a worker while it waits.
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task,
                   std::source_location where = std::source_location::current());
  // The same on the blocking pool.
  void spawn_blocking(std::function<void()> task, std::source_location where = std::source_location::current());

  // Runs `work` on the blocking pool and waits for its result; its exception reaches the caller.
  template <class F>
  std::invoke_result_t<F> run_blocking(F&& work) {
    using Result = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
    auto result = task->get_future();
    post_blocking([task] { (*task)(); });
    return result.get();
  }

  asio::io_context& io();
  void stop();

 private:
  void post_blocking(std::function<void()> job);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovrinax
