#include "platform/elapsed_clock.hpp"

#include <time.h>

namespace tovrinax::platform {

ElapsedClock::time_point ElapsedClock::now() noexcept {
  timespec now{};
  // CLOCK_BOOTTIME exists since Linux 2.6.39; it cannot fail with a valid clock and address.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace tovrinax::platform
