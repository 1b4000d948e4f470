#include "tools/dates.hpp"

#include "library_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tovrinax::mcp {
namespace {

TEST(ToolDates, stored_dates_are_shown_in_local_time_to_the_minute) {
  testing::ZoneScope zone;  // UTC+8
  struct Case {
    std::string stored;
    std::string shown;
  };
  for (const auto& [stored, shown] : std::vector<Case>{
           {"2024-05-01 01:30:00", "2024-05-01 09:30"},
           {"2024-05-01T01:30:59.999+00:00", "2024-05-01 09:30"},
           {" 2024-05-01t01:30:00z ", "2024-05-01 09:30"},
           {"2024-05-01T10:00:00+08:00", "2024-05-01 10:00"},
           {"2024-05-01", "2024-05-01 00:00"},
           {"2024-05-01 10:00", "2024-05-01 10:00"},  // no seconds: no form matches, shown unchanged
           {"yesterday", "yesterday"},
           {"  spaced  ", "  spaced  "},
           {"", ""},
       }) {
    EXPECT_EQ(format_stored_time(stored), shown) << stored;
  }
  EXPECT_EQ(format_sql_time("2024-05-01T10:00:00.5+08:00"), "2024-05-01 02:00:00");
  EXPECT_EQ(format_sql_time("soon"), "");
}

// The bound, "none", or "error: " and the error text.
std::string shown(const std::expected<DateBound, std::string>& bound) {
  if (!bound) return "error: " + bound.error();
  return bound->value_or("none");
}

TEST(ToolDates, bounds_take_a_plain_end_date_as_the_whole_day) {
  testing::ZoneScope zone;  // UTC+8
  EXPECT_EQ(shown(date_from_bound("2024-05-01")), "2024-04-30T16:00:00+00:00");
  EXPECT_EQ(shown(date_to_bound(" 2024-05-01 ")), "2024-05-01T16:00:00+00:00");
  EXPECT_EQ(shown(date_to_bound("2024-05-01T10:00:00+08:00")), "2024-05-01T02:00:00+00:00");
  EXPECT_EQ(shown(date_from_bound(std::nullopt)), "none");
  EXPECT_EQ(shown(date_from_bound(" \u3000 ")), "none");
  EXPECT_EQ(shown(date_from_bound("May 1")), "error: 看不懂的日期：May 1（請用 YYYY-MM-DD）");
  EXPECT_EQ(shown(date_to_bound(" 5/1 ")), "error: 看不懂的日期：5/1（請用 YYYY-MM-DD）");
}

// The forms an assistant writes: a date, a date-time with Z, with an offset, or with no zone at all,
// which ISO 8601 reads as the user's own time.
TEST(ToolDates, bounds_read_every_form_an_assistant_writes) {
  testing::ZoneScope zone;  // UTC+8
  struct Case {
    std::string given;
    std::string from;
    std::string to;
  };
  for (const auto& [given, from, to] : std::vector<Case>{
           {"2026-03-01", "2026-02-28T16:00:00+00:00", "2026-03-01T16:00:00+00:00"},
           {"2026-03-01T10:00:00Z", "2026-03-01T10:00:00+00:00", "2026-03-01T10:00:00+00:00"},
           {"2026-03-01T10:00:00-05:00", "2026-03-01T15:00:00+00:00", "2026-03-01T15:00:00+00:00"},
           {"2026-03-01T10:00:00", "2026-03-01T02:00:00+00:00", "2026-03-01T02:00:00+00:00"},
           {"2026-03-01t10:00:00.250", "2026-03-01T02:00:00.250+00:00", "2026-03-01T02:00:00.250+00:00"},
           {"2026-03-01T10:00", "2026-03-01T02:00:00+00:00", "2026-03-01T02:00:00+00:00"},
           // "Everything up to the end" and "everything since the start", whose local midnight
           // east of UTC lies before the first day there is.
           {"9999-12-31", "9999-12-30T16:00:00+00:00", "none"},
           {"0001-01-01", "none", "0001-01-01T16:00:00+00:00"},
           {"9999-12-31T23:59:59", "9999-12-31T15:59:59+00:00", "9999-12-31T15:59:59+00:00"},
       }) {
    EXPECT_EQ(shown(date_from_bound(given)), from) << given;
    EXPECT_EQ(shown(date_to_bound(given)), to) << given;
  }
  for (std::string given : {"2026-03-01T10", "2026-03-01T10:00Z", "2026-03-01T25:00", "2026-03-01T10:00:00+8"}) {
    EXPECT_EQ(shown(date_from_bound(given)), "error: 看不懂的日期：" + given + "（請用 YYYY-MM-DD）") << given;
  }
}

TEST(ToolDates, a_local_time_across_a_clock_change_reads_as_the_clock_did) {
  testing::ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
  // 01:30 on 2026-11-01 comes twice: the earlier one, still in summer time; 02:30 on 2026-03-08 is
  // skipped: read with the winter offset, as the clock shows 03:30.
  EXPECT_EQ(shown(date_from_bound("2026-11-01T01:30:00")), "2026-11-01T05:30:00+00:00");
  EXPECT_EQ(shown(date_from_bound("2026-03-08T02:30:00")), "2026-03-08T07:30:00+00:00");
  EXPECT_EQ(shown(date_from_bound("2026-07-01T09:00")), "2026-07-01T13:00:00+00:00");
}

TEST(ToolDates, a_skipped_local_midnight_gives_no_bound) {
  testing::ZoneScope zone("BRT3BRST,M10.3.0/0,M2.3.0/1");
  EXPECT_EQ(shown(date_to_bound("2024-10-19")), "none");
  EXPECT_FALSE(parse_stored_date("2024-10-20"));
  EXPECT_EQ(shown(date_from_bound("2024-02-18")), "2024-02-18T02:00:00+00:00");
}

TEST(ToolDates, clock_times_count_whole_seconds_and_do_not_wrap_hours) {
  struct Case {
    double seconds;
    std::string clock;
  };
  for (const auto& [seconds, clock] : std::vector<Case>{
           {3725.9, "01:02:05"}, {360000, "100:00:00"}, {-3, "00:00:00"}, {59.99, "00:00:59"}, {0.4, "00:00:00"},
           {std::numeric_limits<double>::quiet_NaN(), "00:00:00"}, {1e30, "5124095576030431:00:15"},
       }) {
    EXPECT_EQ(format_clock_time(seconds), clock) << seconds;
  }
}

}  // namespace
}  // namespace tovrinax::mcp
