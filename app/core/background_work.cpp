#include "core/background_work.hpp"

#include "core/app.hpp"
#include "core/events.hpp"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace tovrinax {
namespace {
// The nice value of a background thread during a recording: the live threads (at 0) get about
// ten times its share of a processor they both want.
constexpr int background_niceness = 10;
// Set on the threads of run_on_own_thread, which no other work shares.
thread_local bool own_thread = false;
// Set on a thread whose priority enter_thread lowered: it stays lowered for the thread's life.
thread_local bool lowered = false;

// Runs `job` here; an exception it throws is kept for the caller.
void run_keeping_failure(const std::function<void()>& job, std::exception_ptr& failure) {
  try {
    job();
  } catch (...) {
    failure = std::current_exception();
  }
}
}  // namespace

// One thread that starts threads on request: a thread inherits the priority of the one that starts
// it, and this one keeps the priority the program started with.
struct BackgroundWork::Launcher {
  struct Request {
    std::function<void()> job;
    std::promise<std::thread> started;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request*> requests;
  bool stopping = false;
  std::thread thread;

  Launcher() : thread([this] { loop(); }) {}
  ~Launcher() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

  void loop() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || !requests.empty(); });
      if (requests.empty()) return;
      Request* request = requests.front();
      requests.pop_front();
      lock.unlock();
      try {
        request->started.set_value(std::thread(request->job));
      } catch (...) {
        request->started.set_exception(std::current_exception());
      }
      lock.lock();
    }
  }

  // A thread running `job`, started here; nothing when the launcher is stopping.
  std::optional<std::thread> start(std::function<void()> job) {
    Request request{std::move(job), {}};
    auto started = request.started.get_future();
    {
      std::lock_guard lock(mutex);
      if (stopping) return std::nullopt;
      requests.push_back(&request);
    }
    wake.notify_one();
    return started.get();
  }
};

BackgroundWork::BackgroundWork() = default;

BackgroundWork::~BackgroundWork() = default;

void BackgroundWork::start_launcher() const {
  std::call_once(launcher_started_, [this] { launcher_ = std::make_unique<Launcher>(); });
}

void BackgroundWork::follow_recordings(App& app) {
  app.events().listen("recording-started", [this](const Json&) { set_recording(true); });
  app.events().listen("recording-stopped", [this](const Json&) { set_recording(false); });
}

std::size_t BackgroundWork::processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t BackgroundWork::threads(std::size_t at_most) const {
  const std::size_t spare = std::max<std::size_t>(1, processors() - 1);
  const std::size_t now = recording() ? std::max<std::size_t>(1, spare / 4) : spare;
  return std::max<std::size_t>(1, std::min(now, at_most));
}

void BackgroundWork::enter_thread() const {
  if (!recording()) return;
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0 || current >= background_niceness) return;
  // The launcher is started from a thread still at the usual priority, before the first is lowered.
  start_launcher();
  if (::setpriority(PRIO_PROCESS, thread, background_niceness) == 0) lowered = true;
}

void BackgroundWork::run_on_own_thread(const std::function<void()>& job) const {
  std::exception_ptr failure;
  std::thread thread([&] {
    own_thread = true;
    enter_thread();
    run_keeping_failure(job, failure);
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

void BackgroundWork::checkpoint() const {
  if (own_thread) enter_thread();
}

void BackgroundWork::run_piece(const std::function<void()>& piece) const {
  std::optional<std::thread> thread;
  std::exception_ptr failure;
  if (lowered && !recording()) {
    // Started already by the lowering of this thread (the program keeps one BackgroundWork).
    start_launcher();
    thread = launcher_->start([&] { run_keeping_failure(piece, failure); });
  }
  if (!thread) {
    piece();
    return;
  }
  thread->join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tovrinax
