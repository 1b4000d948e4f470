/*
 * Checks how relative dates in questions, local midnights, SQL date bounds and time stamp text are
 * read and written, each against literal expected values. The tests that depend on the local zone
 * share a fixture that sets TZ for the whole process and clears it afterwards. The others read
 * text that carries its own offset or counts as UTC, so they need no zone.
 */
#include "database/sqlite/time_stamp.hpp"
#include "meeting_search/date_inference.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tovrinax::meeting_search {
namespace {

namespace chr = std::chrono;

// The environment is shared by the whole process, so tests built on this fixture cannot run side
// by side in threads.
class ZoneTest : public ::testing::Test {
 protected:
  void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    // The C library need not look at TZ again when it converts a time, so without this call the
    // zone of an earlier test could stay in force.
    tzset();
  }
  // Runs even when an ASSERT has ended the test early, so a zone never leaks into the next test.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

Date day(int y, unsigned m, unsigned d) { return Date{chr::year{y}, chr::month{m}, chr::day{d}}; }

using DateRangeTest = ZoneTest;

TEST_F(DateRangeTest, relative_words_give_calendar_days_counted_from_today) {
  use_zone("UTC0");
  struct Case {
    std::string question;
    Date today;
    std::string label, from, to;
  };
  // The two ends of one week that starts on Monday: on the Monday "this week" is a single day, on
  // the Sunday all seven.
  auto monday = day(2024, 5, 6);
  auto sunday = day(2024, 5, 12);
  // A current period ends today, a past one on its own last day, and "最近三天" counts today as one of
  // its three. Matching is by plain substring: "大前天" is found as "前天", and "todays" as "today".
  // "今天和昨天" gives yesterday although today comes first in the question, because the order of the
  // table decides.
  for (const auto& c : std::vector<Case>{
           {"this week", monday, "this week", "2024-05-06", "2024-05-06"},
           {"what did we decide LAST WEEK", monday, "last week", "2024-04-29", "2024-05-05"},
           {"this week", sunday, "this week", "2024-05-06", "2024-05-12"},
           {"本月的會", day(2024, 5, 1), "本月", "2024-05-01", "2024-05-01"},
           {"last month", day(2024, 1, 15), "last month", "2023-12-01", "2023-12-31"},
           {"上個月", day(2024, 3, 1), "上個月", "2024-02-01", "2024-02-29"},
           {"最近三天", monday, "最近三天", "2024-05-04", "2024-05-06"},
           {"this year", day(2024, 1, 1), "this year", "2024-01-01", "2024-01-01"},
           {"大前天", monday, "前天", "2024-05-04", "2024-05-04"},
           {"今天和昨天的會議", monday, "昨天", "2024-05-05", "2024-05-05"},
           {"Yesterday's notes", monday, "yesterday", "2024-05-05", "2024-05-05"},
           {"todays plan", monday, "today", "2024-05-06", "2024-05-06"},
           {"cette ANNÉE", monday, "cette ann\u00e9e", "2024-01-01", "2024-05-06"},
       }) {
    auto range = infer_date_range(c.question, c.today);
    ASSERT_TRUE(range) << c.question;
    EXPECT_EQ(range->label, c.label) << c.question;
    EXPECT_EQ(range->from_date, c.from) << c.question;
    EXPECT_EQ(range->to_date, c.to) << c.question;
  }
  // The expression must occur character for character: a second space between the words is enough
  // to miss it.
  EXPECT_FALSE(infer_date_range("last  week", monday));
  EXPECT_FALSE(infer_date_range("这周", monday));
}

TEST_F(DateRangeTest, a_range_runs_from_local_midnight_to_the_midnight_after_its_last_day) {
  // A POSIX TZ offset is what is added to local time to reach UTC, hence the minus sign for a zone
  // east of Greenwich.
  use_zone("XST-8");  // UTC+8
  auto range = infer_date_range("yesterday", day(2024, 5, 6));
  ASSERT_TRUE(range);
  // 5 May begins at 00:00 local time, which is eight hours earlier in UTC: 16:00 on 4 May.
  EXPECT_EQ(format_utc_seconds(range->start), "2024-05-04 16:00:00");
  EXPECT_EQ(format_utc_seconds(range->end), "2024-05-05 16:00:00");
}

TEST_F(DateRangeTest, local_midnight_takes_the_earlier_of_two_and_none_where_it_is_skipped) {
  // Clocks go forward at midnight on the third Sunday of October and back at midnight on the
  // third Sunday of February at 01:00, so that midnight happens twice.
  use_zone("BRT3BRST,M10.3.0/0,M2.3.0/1");
  EXPECT_FALSE(local_midnight(day(2024, 10, 20)));
  auto repeated = local_midnight(day(2024, 2, 18));
  ASSERT_TRUE(repeated);
  // The first 00:00 is still summer time (UTC-2), the second winter time (UTC-3).
  EXPECT_EQ(format_utc_seconds(*repeated), "2024-02-18 02:00:00");
  // Where midnight is skipped, a range starts at the wall-clock midnight read as UTC.
  auto range = infer_date_range("today", day(2024, 10, 20));
  ASSERT_TRUE(range);
  EXPECT_EQ(format_utc_seconds(range->start), "2024-10-20 00:00:00");
}

TEST(SqlDateBound, converts_rfc3339_and_plain_dates_to_utc_text) {
  struct Case {
    std::string text;
    std::optional<std::string> bound;
  };
  // Surrounding blanks and a fraction are accepted, and an offset is taken off: 08:30 at +08:00 is
  // 00:30 UTC. A time without seconds and zone is refused, as is a day the calendar lacks.
  for (const auto& [text, bound] : std::vector<Case>{
           {"2024-05-01", "2024-05-01 00:00:00"},
           {" 2024-05-01T08:30:00+08:00 ", "2024-05-01 00:30:00"},
           {"2024-05-01t08:30:00.250z", "2024-05-01 08:30:00"},
           {"   ", std::nullopt},
           {"May 1", std::nullopt},
           {"2024-05-01 10:00", std::nullopt},
           {"2024-02-30", std::nullopt},
       }) {
    EXPECT_EQ(sql_date_bound(text), bound) << text;
  }
}

TEST(DateTimeText, rfc3339_keeps_only_the_fraction_digits_it_needs) {
  // The result is dereferenced unchecked, so pass only text that parses.
  auto at = [](std::string_view text) { return format_rfc3339_utc(*parse_rfc3339(text)); };
  EXPECT_EQ(at("2024-05-01T10:00:00+02:00"), "2024-05-01T08:00:00+00:00");
  EXPECT_EQ(at("2024-05-01T10:00:00.5Z"), "2024-05-01T10:00:00.500+00:00");
  EXPECT_EQ(at("2024-05-01T10:00:00.000001Z"), "2024-05-01T10:00:00.000001+00:00");
  EXPECT_EQ(at("2024-05-01T10:00:00.123456789123Z"), "2024-05-01T10:00:00.123456789+00:00");
  // A leap second has no instant of its own here; it becomes the last nanosecond before the next
  // minute.
  EXPECT_EQ(at("2016-12-31T23:59:60Z"), "2016-12-31T23:59:59.999999999+00:00");
}

TEST(DateTimeText, search_reads_the_years_one_to_9999_that_stored_rows_never_hold) {
  // A bound given to a search may lie far outside the years a stored time stamp can hold.
  for (std::string_view text : {"0001-01-01T00:00:00Z", "1600-06-01T12:00:00+02:00", "9999-12-31T23:59:59.5Z"}) {
    auto instant = parse_rfc3339(text);
    ASSERT_TRUE(instant) << text;
    // The round trip also needs the year written with four digits, since year 1 must come back as
    // "0001".
    EXPECT_EQ(*parse_rfc3339(format_rfc3339_utc(*instant)), *instant) << text;
    EXPECT_FALSE(database::parse_rfc3339(text)) << text;
  }
  EXPECT_FALSE(parse_rfc3339("0000-01-01T00:00:00Z"));
}

TEST(DateTimeText, a_utc_date_time_is_exactly_date_space_and_seconds) {
  EXPECT_EQ(format_utc_seconds(*parse_utc_date_time("2024-05-01 10:00:59")), "2024-05-01 10:00:59");
  // The form with "T" has the right length and fails on its separator; 30 February has the right
  // shape and fails only as a date.
  for (std::string_view text : {"2024-05-01 10:00", "2024-05-01 10:00Z", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00",
                                "2024-05-01 10:00:00.5", "2024-05-01 10:00:00+01:00", "2024-02-30 10:00:00"})
    EXPECT_FALSE(parse_utc_date_time(text)) << text;
}

}  // namespace
}  // namespace tovrinax::meeting_search
