// Time as it passes for the user, the computer's sleep included. std::chrono::steady_clock
// (CLOCK_MONOTONIC) stands still while the computer is suspended: a code meant to last 120 s,
// shown before a week asleep, would still be good for what was left of them after it, and a task
// meant to run every 6 hours would come up to 6 hours late. This clock goes on counting through
// the sleep (CLOCK_BOOTTIME) and, like steady_clock, never jumps when the wall clock is set.
// Expiries and intervals meant in real time use it; short waits and the time limits of work stay
// on steady_clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tovrinax::platform {

struct ElapsedClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ElapsedClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

using ElapsedTime = ElapsedClock::time_point;
// Where a piece reads the time; tests hand in a clock of their own.
using ElapsedNow = std::function<ElapsedTime()>;

// Whether work repeated at an interval is due: before its first run and once the interval has
// passed since the last run, sleep included.
class RepeatSchedule {
 public:
  explicit RepeatSchedule(ElapsedNow now = ElapsedClock::now) : now_(std::move(now)) {}
  bool due(std::chrono::seconds interval) const { return !last_run_ || now_() - *last_run_ >= interval; }
  // The work has just run.
  void ran() { last_run_ = now_(); }

 private:
  ElapsedNow now_;
  std::optional<ElapsedTime> last_run_;
};

}  // namespace tovrinax::platform
