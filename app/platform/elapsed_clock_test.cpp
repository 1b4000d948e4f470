#include "platform/elapsed_clock.hpp"

#include "testing/computer_sleep.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovrinax::platform {
namespace {

using namespace std::chrono_literals;
using std::chrono::days;

TEST(ElapsedClock, goes_on_counting_while_the_computer_sleeps_unlike_steady_clock) {
  auto seen = testing::run_across_sleep(days(7), [](const std::function<void()>& sleep) {
    const auto elapsed_before = ElapsedClock::now();
    const auto steady_before = std::chrono::steady_clock::now();
    sleep();
    const auto elapsed = ElapsedClock::now() - elapsed_before;
    const auto steady = std::chrono::steady_clock::now() - steady_before;
    return fmt::format("elapsed {} days, steady {} days", std::chrono::floor<days>(elapsed).count(),
                       std::chrono::floor<days>(steady).count());
  });
  if (!seen) GTEST_SKIP() << seen.error();
  EXPECT_EQ(*seen, "elapsed 7 days, steady 0 days");
}

TEST(RepeatSchedule, is_due_before_its_first_run_and_again_once_the_interval_has_passed) {
  ElapsedTime now{};
  RepeatSchedule schedule([&] { return now; });
  EXPECT_TRUE(schedule.due(6h));
  schedule.ran();
  struct Case {
    std::chrono::seconds later;
    bool due;
  };
  for (auto [later, due] : {Case{0s, false}, Case{6h - 1s, false}, Case{6h, true}, Case{days(7), true}}) {
    now = ElapsedTime{} + later;
    EXPECT_EQ(schedule.due(6h), due) << later.count() << " s after the run";
  }
  schedule.ran();  // counted from the latest run
  EXPECT_FALSE(schedule.due(6h));
  now += 6h;
  EXPECT_TRUE(schedule.due(6h));
}

TEST(RepeatSchedule, work_of_every_6_hours_is_due_on_waking_from_a_week_asleep) {
  auto seen = testing::run_across_sleep(days(7), [](const std::function<void()>& sleep) {
    RepeatSchedule schedule;
    schedule.ran();
    const bool due_before = schedule.due(6h);
    sleep();
    return fmt::format("due before {}, after {}", due_before, schedule.due(6h));
  });
  if (!seen) GTEST_SKIP() << seen.error();
  EXPECT_EQ(*seen, "due before false, after true");
}

}  // namespace
}  // namespace tovrinax::platform
