#include "core/background_work.hpp"

#include "core/app.hpp"
#include "core/events.hpp"

#include <cerrno>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace tovrinax {
namespace {
// The nice value of a background thread during a recording: the live threads (at 0) get about
// ten times its share of a processor they both want.
constexpr int background_niceness = 10;
// Set on the threads of run_on_own_thread, which no other work shares.
thread_local bool own_thread = false;
}  // namespace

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
  if (errno == 0 && current < background_niceness) ::setpriority(PRIO_PROCESS, thread, background_niceness);
}

void BackgroundWork::run_on_own_thread(const std::function<void()>& job) const {
  std::exception_ptr failure;
  std::thread thread([&] {
    own_thread = true;
    enter_thread();
    try {
      job();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure) std::rethrow_exception(failure);
}

void BackgroundWork::checkpoint() const {
  if (own_thread) enter_thread();
}

}  // namespace tovrinax
