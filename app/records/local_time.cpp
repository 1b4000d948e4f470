#include "records/local_time.hpp"

#include <time.h>

namespace tovrinax {

LocalZone::LocalZone() { ::tzset(); }

std::tm LocalZone::local_time(std::time_t when) const {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

std::tm LocalZone::local_time(std::chrono::sys_time<std::chrono::nanoseconds> when) const {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
  return local_time(static_cast<std::time_t>(seconds));
}

}  // namespace tovrinax
