// The computer's local time of an instant, in the zone the computer is set to now. glibc's
// localtime_r reads the zone once, at its first call, so a program left open while the zone
// changed (a laptop taken across a border, the zone set in the system settings) went on writing
// the old zone's dates and hours in titles, exports, the log and the dates of questions; tzset()
// reads it again (the TZ variable, or /etc/localtime once that file changed).
#pragma once

#include <ctime>

namespace tovrinax {

std::tm local_time(std::time_t when);

}  // namespace tovrinax
