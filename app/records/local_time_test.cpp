#include "records/local_time.hpp"

#include "testing/scoped_env.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

namespace tovrinax {
namespace {

// The zone changes while the process runs: every reading is in the zone set at that moment.
TEST(LocalTime, FollowsTheZoneTheComputerHasNow) {
  const std::time_t new_year_2027 = 1798761600;  // 2027-01-01 00:00:00 UTC
  struct Case {
    const char* zone;
    int year, day, hour;
  } cases[] = {{"UTC0", 2027, 1, 0}, {"JST-9", 2027, 1, 9}, {"EST5", 2026, 31, 19}, {"UTC0", 2027, 1, 0}};
  for (const auto& c : cases) {
    testing::ScopedEnv zone("TZ", c.zone);
    const std::tm local = local_time(new_year_2027);
    EXPECT_EQ((std::tuple{local.tm_year + 1900, local.tm_mday, local.tm_hour}), (std::tuple{c.year, c.day, c.hour}))
        << c.zone;
    // An instant with a fraction of a second is the whole second before it.
    const auto just_before = std::chrono::system_clock::from_time_t(new_year_2027) - std::chrono::nanoseconds(1);
    EXPECT_EQ(LocalZone().local_time(just_before).tm_sec, 59) << c.zone;
  }
}

}  // namespace
}  // namespace tovrinax
