#include "records/local_time.hpp"

#include <time.h>

namespace tovrinax {

std::tm local_time(std::time_t when) {
  ::tzset();
  std::tm local{};
  ::localtime_r(&when, &local);
  return local;
}

}  // namespace tovrinax
