// The computer's local time of an instant, in the zone the computer is set to now. glibc's
// localtime_r reads the zone once, at its first call, so a program left open while the zone
// changed (a laptop taken across a border, the zone set in the system settings) went on writing
// the old zone's dates and hours in titles, exports, the log and the dates of questions; tzset()
// reads it again (the TZ variable, or /etc/localtime once that file changed).
#pragma once

#include <chrono>
#include <ctime>

namespace tovrinax {

// The zone as it is when this is made. Reading it costs a look at /etc/localtime (about 2.6 µs
// here, 40 times the conversion), so a run of conversions (every meeting of a library) makes one
// and converts with it.
class LocalZone {
 public:
  LocalZone();
  std::tm local_time(std::time_t when) const;
  // To the whole second at or before `when`.
  std::tm local_time(std::chrono::sys_time<std::chrono::nanoseconds> when) const;
};

inline std::tm local_time(std::time_t when) { return LocalZone().local_time(when); }
inline std::tm local_time(std::chrono::sys_time<std::chrono::nanoseconds> when) { return LocalZone().local_time(when); }

}  // namespace tovrinax
