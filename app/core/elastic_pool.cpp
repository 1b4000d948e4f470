#include "core/elastic_pool.hpp"

#include "core/panic.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovrinax {

struct ElasticPool::State {
  ElasticPoolOptions options;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::condition_variable ended;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  bool shut_down = false;
};

namespace {

void run_thread(const std::shared_ptr<ElasticPool::State>& state);

}  // namespace

ElasticPool::ElasticPool(ElasticPoolOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

ElasticPool::~ElasticPool() { shutdown(false); }

void ElasticPool::post(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return;
  state_->jobs.push_back(std::move(job));
  // Idle threads take the queued jobs; a thread is added only when the queue outgrows them.
  if (state_->jobs.size() > state_->idle && state_->threads < state_->options.max_threads) {
    ++state_->threads;
    std::thread([state = state_] { run_thread(state); }).detach();
  } else {
    state_->work.notify_one();
  }
}

void ElasticPool::shutdown(bool drain) {
  std::deque<std::function<void()>> dropped;
  std::unique_lock lock(state_->mutex);
  if (state_->shut_down) return;
  state_->stopping = true;
  if (!drain) dropped.swap(state_->jobs);
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->threads == 0; });
  state_->shut_down = true;
  // A job left queued with no thread (possible only when max_threads is 0) is dropped too.
  dropped.insert(dropped.end(), std::make_move_iterator(state_->jobs.begin()), std::make_move_iterator(state_->jobs.end()));
  state_->jobs.clear();
  lock.unlock();
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

namespace {

void run_thread(const std::shared_ptr<ElasticPool::State>& state) {
  if (!state->options.thread_name.empty()) set_current_thread_name(state->options.thread_name);
  std::unique_lock lock(state->mutex);
  for (;;) {
    while (state->jobs.empty() && !state->stopping) {
      ++state->idle;
      bool woken = state->work.wait_for(lock, state->options.idle_timeout,
                                        [&] { return !state->jobs.empty() || state->stopping; });
      --state->idle;
      if (!woken) break;
    }
    if (state->jobs.empty()) break;  // idle too long, or stopping with nothing left to run
    auto job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released outside the lock
    lock.lock();
  }
  --state->threads;
  state->ended.notify_all();
}

}  // namespace

}  // namespace tovrinax
