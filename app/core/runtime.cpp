#include "core/runtime.hpp"

#include "core/elastic_pool.hpp"
#include "core/panic.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace tovrinax {

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{io.get_executor()};
  std::vector<std::thread> workers;
  // Grows with the work that blocks and shrinks again when it is done: an idle program keeps none.
  ElasticPool blocking;
  bool stopped = false;

  explicit Impl(unsigned blocking_threads)
      : blocking({.thread_name = "tovrinax-blocking", .max_threads = blocking_threads}) {}
};

namespace {
// The runtime whose thread (worker or blocking pool) this is, if any.
thread_local const void* runtime_of_this_thread = nullptr;
}  // namespace

Runtime::Runtime(RuntimeOptions options) {
  unsigned workers = options.worker_threads;
  // Tasks hand what blocks to the blocking pool, so the workers only need to keep the processors busy.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 4u, 8u);
  impl_ = std::make_unique<Impl>(std::max(1u, options.blocking_threads));
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this, impl = impl_.get()] {
      runtime_of_this_thread = impl;
      set_current_thread_name("tovrinax-worker");
      impl->io.run();
    });
  }
}

Runtime::~Runtime() {
  if (!impl_ || runtime_of_this_thread != impl_.get()) {
    stop();
    return;
  }
  // The last reference went away inside one of this runtime's own tasks. That thread goes back
  // into the scheduler (or the pool) when the task returns, so the runtime must outlive it:
  // another thread waits for every thread and then frees it.
  impl_->stopped = true;
  impl_->keep_running.reset();
  impl_->io.stop();
  std::thread([impl = std::move(impl_)]() mutable {
    for (auto& worker : impl->workers)
      if (worker.joinable()) worker.join();
    impl->blocking.shutdown(false);
  }).detach();
}

void Runtime::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  impl_->keep_running.reset();
  impl_->io.stop();
  for (auto& worker : impl_->workers) {
    if (!worker.joinable()) continue;
    // A task that held the last reference to the application stops the runtime from a worker.
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
  impl_->blocking.shutdown(false);
}

void Runtime::spawn(std::function<void()> task, std::source_location where) {
  asio::post(impl_->io, [task = std::move(task), where] {
    try {
      task();
    } catch (...) {
      report_task_panic(std::current_exception(), where);
    }
  });
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task, std::source_location where) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  timer->async_wait([this, timer, task = std::move(task), where](const std::error_code& error) mutable {
    if (!error) spawn(std::move(task), where);
  });
}

void Runtime::spawn_blocking(std::function<void()> task, std::source_location where) {
  post_blocking([task = std::move(task), where] {
    try {
      task();
    } catch (...) {
      report_task_panic(std::current_exception(), where);
    }
  });
}

void Runtime::post_blocking(std::function<void()> job) {
  impl_->blocking.post([impl = impl_.get(), job = std::move(job)] {
    runtime_of_this_thread = impl;
    job();
  });
}

asio::io_context& Runtime::io() { return impl_->io; }

}  // namespace tovrinax
