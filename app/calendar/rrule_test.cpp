#include "calendar/rrule.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace tovrinax::calendar {
namespace {

using namespace std::chrono;

LocalTime at(year_month_day date, hours hour = 9h) { return LocalTime{local_days{date}} + hour; }

std::vector<std::string> dates(const std::vector<LocalTime>& instants) {
  std::vector<std::string> out;
  for (LocalTime t : instants) {
    year_month_day d{sys_days{floor<days>(t).time_since_epoch()}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    out.push_back(text);
  }
  return out;
}

TEST(Recurrence, ExpandsTheRulesOfEverydayCalendars) {
  struct Case {
    std::string_view rule;
    year_month_day start;
    year_month_day end;
    std::vector<std::string> expected;
  };
  Case cases[] = {
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR", 2024y / May / 1, 2024y / May / 10,
       {"2024-05-01", "2024-05-03", "2024-05-06", "2024-05-08", "2024-05-10"}},
      {"FREQ=WEEKLY;INTERVAL=2", 2024y / May / 7, 2024y / June / 5, {"2024-05-07", "2024-05-21", "2024-06-04"}},
      {"FREQ=MONTHLY", 2024y / January / 31, 2024y / June / 30, {"2024-01-31", "2024-03-31", "2024-05-31"}},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", 2024y / January / 31, 2024y / April / 30,
       {"2024-01-31", "2024-02-29", "2024-03-31", "2024-04-30"}},
      {"FREQ=MONTHLY;BYDAY=-1FR", 2024y / January / 26, 2024y / March / 31, {"2024-01-26", "2024-02-23", "2024-03-29"}},
      {"FREQ=MONTHLY;BYDAY=2TU", 2024y / January / 9, 2024y / March / 31, {"2024-01-09", "2024-02-13", "2024-03-12"}},
      // BYDAY beside BYMONTHDAY keeps the days that are both: the first of the month when it is a
      // Monday, RFC 5545's "Friday the 13th", "the Saturday after the first Sunday" and its election
      // day, and the first weekday from the 13th.
      {"FREQ=MONTHLY;BYMONTHDAY=1;BYDAY=MO", 2024y / January / 1, 2024y / December / 31,
       {"2024-01-01", "2024-04-01", "2024-07-01"}},
      {"FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13", 1998y / February / 13, 1999y / December / 31,
       {"1998-02-13", "1998-03-13", "1998-11-13", "1999-08-13"}},
      {"FREQ=MONTHLY;BYDAY=SA;BYMONTHDAY=7,8,9,10,11,12,13", 1997y / September / 13, 1997y / December / 31,
       {"1997-09-13", "1997-10-11", "1997-11-08", "1997-12-13"}},
      {"FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8", 1996y / November / 5,
       2008y / December / 31,
       {"1996-11-05", "2000-11-07", "2004-11-02", "2008-11-04"}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYMONTHDAY=13,14,15;BYSETPOS=1", 2024y / January / 15, 2024y / April / 30,
       {"2024-01-15", "2024-02-13", "2024-03-13", "2024-04-15"}},
      {"FREQ=MONTHLY;BYDAY=-1FR;BYMONTHDAY=-7,-6,-5,-4,-3,-2,-1", 2024y / January / 26, 2024y / March / 31,
       {"2024-01-26", "2024-02-23", "2024-03-29"}},
      {"FREQ=DAILY;BYDAY=FR;BYMONTHDAY=13", 2024y / September / 13, 2025y / July / 31,
       {"2024-09-13", "2024-12-13", "2025-06-13"}},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", 2024y / March / 31, 2026y / December / 31,
       {"2024-03-31", "2025-03-30", "2026-03-29"}},
      {"FREQ=YEARLY;BYDAY=MO", 2024y / May / 6, 2025y / May / 31,
       {"2024-05-06", "2024-05-13", "2024-05-20", "2024-05-27", "2025-05-05", "2025-05-12", "2025-05-19", "2025-05-26"}},
      {"FREQ=DAILY;BYMONTHDAY=-1", 2024y / January / 31, 2024y / December / 31, {"2024-01-31"}},
      {"FREQ=DAILY;COUNT=3", 2024y / May / 1, 2024y / December / 31, {"2024-05-01", "2024-05-02", "2024-05-03"}},
      {"FREQ=DAILY;COUNT=0", 2024y / May / 1, 2024y / December / 31, {}},
      {"FREQ=DAILY;COUNT=1", 2024y / May / 1, 2024y / December / 31, {"2024-05-01"}},
      {"FREQ=DAILY;UNTIL=20240503T090000", 2024y / May / 1, 2024y / December / 31,
       {"2024-05-01", "2024-05-02", "2024-05-03"}},
      {"FREQ=DAILY;UNTIL=20240502", 2024y / May / 1, 2024y / December / 31, {"2024-05-01", "2024-05-02"}},
      {"FREQ=DAILY;INTERVAL=0;COUNT=2", 2024y / May / 1, 2024y / December / 31, {"2024-05-01", "2024-05-02"}},
      {"FREQ=DAILY;INTERVAL=abc;COUNT=2", 2024y / May / 1, 2024y / December / 31, {"2024-05-01", "2024-05-02"}},
      {"FREQ=MONTHLY;BYDAY=+2MO,XX,M;COUNT=2", 2024y / May / 13, 2024y / December / 31, {"2024-05-13", "2024-06-10"}},
      // The start stands first even when the rule would not pick it.
      {"FREQ=WEEKLY;BYDAY=MO;COUNT=2", 2024y / May / 1, 2024y / December / 31, {"2024-05-01", "2024-05-06"}},
      {"FREQ=DAILY", 2024y / May / 2, 2024y / May / 1, {}},
      // The week begins where WKST says (Outlook writes SU): RFC 5545's own pair of examples.
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", 1997y / August / 5, 1997y / December / 31,
       {"1997-08-05", "1997-08-10", "1997-08-19", "1997-08-24"}},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", 1997y / August / 5, 1997y / December / 31,
       {"1997-08-05", "1997-08-17", "1997-08-19", "1997-08-31"}},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=3;BYDAY=TU,SU;WKST=xx", 1997y / August / 5, 1997y / December / 31,
       {"1997-08-05", "1997-08-10", "1997-08-19"}},
      // BYSETPOS picks within each period: Outlook's "second Tuesday", Google's "last weekday of the
      // month", RFC 5545's "second-to-last weekday" and a yearly rule over two months.
      {"FREQ=MONTHLY;BYDAY=TU;BYSETPOS=2", 2024y / January / 9, 2024y / April / 30,
       {"2024-01-09", "2024-02-13", "2024-03-12", "2024-04-09"}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1;COUNT=4", 2024y / January / 31, 2024y / December / 31,
       {"2024-01-31", "2024-02-29", "2024-03-29", "2024-04-30"}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2", 1997y / September / 29, 1997y / December / 31,
       {"1997-09-29", "1997-10-30", "1997-11-27", "1997-12-30"}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,+3,-1,0,400;COUNT=5", 2024y / March / 1, 2024y / December / 31,
       {"2024-03-01", "2024-03-05", "2024-03-29", "2024-04-01", "2024-04-03"}},
      {"FREQ=YEARLY;BYMONTH=3,9;BYDAY=SU;BYSETPOS=1,-1", 2024y / March / 3, 2025y / December / 31,
       {"2024-03-03", "2024-09-29", "2025-03-02", "2025-09-28"}},
      {"FREQ=WEEKLY;BYDAY=MO,WE,FR;BYSETPOS=-1", 2024y / May / 3, 2024y / May / 20,
       {"2024-05-03", "2024-05-10", "2024-05-17"}},
  };
  for (const Case& c : cases) {
    std::optional<RecurrenceRule> rule = parse_rrule(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(dates(expand_recurrence(*rule, at(c.start), at(c.end), max_event_instants)), c.expected) << c.rule;
  }
}

TEST(Recurrence, RefusesUnusableRules) {
  // Days and weeks of the year are not read: a rule that picks its dates by them is refused rather
  // than expanded as if it did not (which gave 9 April 2025, the 99th day, for the 100th, and every
  // day for a daily rule kept to New Year's Day).
  for (std::string_view text :
       {"FREQ=HOURLY", "INTERVAL=2;COUNT=3", "FREQ=DAILY;UNTIL=tomorrow", "", "FREQ=SECONDLY",
        "FREQ=YEARLY;BYYEARDAY=1,100,-1", "FREQ=DAILY;BYYEARDAY=1", "FREQ=YEARLY;byweekno = 20;BYDAY=MO",
        "FREQ=MONTHLY;BYMONTHDAY=1;BYYEARDAY=+32"}) {
    EXPECT_FALSE(parse_rrule(text)) << text;
  }
  // Every minute of the day is a usable rule; every half minute, no calendar's meeting.
  std::string minutes = "0";
  for (int minute = 1; minute < 60; ++minute) minutes += "," + std::to_string(minute);
  std::string every_minute = "FREQ=DAILY;BYHOUR=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23;BYMINUTE=" + minutes;
  EXPECT_TRUE(parse_rrule(every_minute));
  EXPECT_FALSE(parse_rrule(every_minute + ";BYSECOND=0,30"));
  std::optional<RecurrenceRule> rule = parse_rrule(" freq = weekly ; byday=MO;BYDAY=-1fr;BYMONTH=2,13,+3;WKST=SU ");
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->freq, Frequency::weekly);
  EXPECT_EQ(rule->byday, (std::vector<WeekdayEntry>{{Monday, std::nullopt}, {Friday, -1}}));
  EXPECT_EQ(rule->bymonth, (std::vector<unsigned>{2, 3}));
}

TEST(Recurrence, StaysWithinItsBounds) {
  // From the start, at most 5,000 instants are kept.
  auto daily = parse_rrule("FREQ=DAILY");
  auto instants = expand_recurrence(*daily, at(2000y / January / 1), at(2030y / January / 1), max_event_instants);
  EXPECT_EQ(instants.size(), max_event_instants);
  // A rule that never matches stops after 20,000 periods instead of running on.
  auto never = parse_rrule("FREQ=DAILY;BYMONTHDAY=31;BYMONTH=2");
  EXPECT_EQ(expand_recurrence(*never, at(2000y / January / 1), at(9999y / January / 1), 1000).size(), 1u);
  EXPECT_TRUE(expand_recurrence(*never, at(1900y / January / 1), {at(2026y / January / 1), at(9999y / January / 1), 1000})
                  .empty());
  // Huge intervals reach the end of the supported years without overflowing.
  for (std::string_view text : {"FREQ=DAILY;INTERVAL=4294967295", "FREQ=WEEKLY;INTERVAL=4294967295",
                                "FREQ=MONTHLY;INTERVAL=4294967295", "FREQ=YEARLY;INTERVAL=4294967295"}) {
    auto huge = parse_rrule(text);
    EXPECT_EQ(expand_recurrence(*huge, at(2024y / May / 1), at(9999y / December / 31), 1000).size(), 1u) << text;
    EXPECT_EQ(expand_recurrence(*huge, at(1900y / May / 1), {at(2024y / May / 1), at(9999y / December / 31), 1000}).size(),
              0u)
        << text;
  }
}

TEST(Recurrence, StartsAtTheRangeHoweverLongAgoTheSeriesBegan) {
  struct Case {
    std::string_view rule;
    year_month_day start;
    year_month_day from;
    year_month_day to;
    std::vector<std::string> expected;
  };
  Case cases[] = {
      // The daily stand-up begun in 2012 is still there in 2026, after its 5,000th day.
      {"FREQ=DAILY", 2012y / August / 1, 2026y / December / 21, 2026y / December / 23,
       {"2026-12-21", "2026-12-22", "2026-12-23"}},
      // COUNT still counts from the start: the 5,000th day is 9 April 2026.
      {"FREQ=DAILY;COUNT=5000", 2012y / August / 1, 2026y / April / 6, 2026y / April / 30,
       {"2026-04-06", "2026-04-07", "2026-04-08", "2026-04-09"}},
      {"FREQ=WEEKLY;BYDAY=TU,TH", 1950y / January / 3, 2026y / December / 21, 2026y / December / 27,
       {"2026-12-22", "2026-12-24"}},
      {"FREQ=WEEKLY;INTERVAL=2", 2012y / August / 1, 2026y / December / 14, 2027y / January / 10,
       {"2026-12-16", "2026-12-30"}},
      {"FREQ=MONTHLY;BYDAY=-1FR", 1990y / January / 26, 2026y / November / 1, 2027y / January / 31,
       {"2026-11-27", "2026-12-25", "2027-01-29"}},
      {"FREQ=YEARLY", 1926y / December / 24, 2026y / December / 1, 2027y / December / 31,
       {"2026-12-24", "2027-12-24"}},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", 1904y / February / 29, 2026y / January / 1, 2032y / December / 31,
       {"2028-02-29", "2032-02-29"}},
      // A range inside the start's own period, and one that holds the start.
      {"FREQ=MONTHLY;BYMONTHDAY=5,20", 2026y / December / 5, 2026y / December / 10, 2027y / January / 6,
       {"2026-12-20", "2027-01-05"}},
      {"FREQ=WEEKLY;BYDAY=MO", 2026y / December / 2, 2026y / November / 1, 2026y / December / 14,
       {"2026-12-02", "2026-12-07", "2026-12-14"}},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,TU;WKST=SU", 2026y / January / 4, 2026y / December / 14, 2026y / December / 31,
       {"2026-12-20", "2026-12-22"}},
      {"FREQ=DAILY;UNTIL=20200101", 2012y / August / 1, 2026y / December / 1, 2026y / December / 31, {}},
      {"FREQ=DAILY;COUNT=3", 2012y / August / 1, 2026y / December / 1, 2026y / December / 31, {}},
  };
  for (const Case& c : cases) {
    std::optional<RecurrenceRule> rule = parse_rrule(c.rule);
    ASSERT_TRUE(rule) << c.rule;
    EXPECT_EQ(dates(expand_recurrence(*rule, at(c.start), {at(c.from, 0h), at(c.to, 23h), max_event_instants})),
              c.expected)
        << c.rule;
  }
}

TEST(Recurrence, CountsWhatTheSkippedCenturiesHeld) {
  // The instants from a range equal the full expansion's from that range, for rules whose COUNT
  // reaches past several 400-year cycles (the intervals keep the full expansion within its
  // 20,000 periods).
  std::string_view rules[] = {
      "FREQ=DAILY;INTERVAL=27;BYDAY=MO,FR;BYMONTH=1,5,9;COUNT=1500",
      "FREQ=DAILY;INTERVAL=27;BYMONTHDAY=3,17,29;COUNT=900",
      "FREQ=DAILY;INTERVAL=3;BYDAY=TU,SA;COUNT=5000",
      "FREQ=DAILY;COUNT=12000",
      "FREQ=WEEKLY;INTERVAL=27;BYDAY=WE,SA;BYMONTH=2,3,11;COUNT=1200",
      "FREQ=WEEKLY;INTERVAL=5;COUNT=17000",
      "FREQ=MONTHLY;BYDAY=-1SU,2TU;COUNT=23000",
      "FREQ=MONTHLY;INTERVAL=7;BYMONTHDAY=31;COUNT=700",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;COUNT=205",
      "FREQ=YEARLY;BYMONTH=3,10;BYDAY=-1SU;COUNT=1650",
      // Several times a day, some before the start's 14:00 on its own date.
      "FREQ=WEEKLY;INTERVAL=9;BYDAY=MO,TH;BYHOUR=8,13,18;BYSETPOS=-2,1;COUNT=4000",
      "FREQ=MONTHLY;INTERVAL=5;BYDAY=FR;BYHOUR=9,16;BYMINUTE=0,45;COUNT=15000",
  };
  LocalTime start = at(1200y / March / 7, 14h);
  LocalTime end = at(2400y / January / 1);
  for (std::string_view text : rules) {
    std::optional<RecurrenceRule> rule = parse_rrule(text);
    ASSERT_TRUE(rule) << text;
    std::vector<LocalTime> all = expand_recurrence(*rule, start, end, 1'000'000);
    ASSERT_GT(all.size(), 100u) << text;
    LocalTime last = all.back();
    for (LocalTime from : {all[all.size() / 2], all[all.size() - 40] + 1s, last, last + 1s}) {
      std::vector<LocalTime> expected(std::ranges::lower_bound(all, from), all.end());
      if (expected.size() > max_event_instants) expected.resize(max_event_instants);
      EXPECT_EQ(dates(expand_recurrence(*rule, start, {from, end, max_event_instants})), dates(expected)) << text;
    }
  }
}

// The times of day that BYHOUR and BYMINUTE give every date: the start stands first whatever its
// time, later times of its own date follow it, and hours and minutes outside the clock are dropped.
TEST(Recurrence, GivesEachDateTheTimesOfItsRule) {
  auto rule = parse_rrule("FREQ=DAILY;BYHOUR=17,9,24;BYMINUTE=30,60");
  ASSERT_TRUE(rule);
  EXPECT_EQ(expand_recurrence(*rule, at(2024y / May / 1), at(2024y / May / 2, 23h), max_event_instants),
            (std::vector<LocalTime>{at(2024y / May / 1), at(2024y / May / 1) + 30min, at(2024y / May / 1, 17h) + 30min,
                                    at(2024y / May / 2) + 30min, at(2024y / May / 2, 17h) + 30min}));
  EXPECT_FALSE(recurrence_picks_start(*rule, at(2024y / May / 1)));
  EXPECT_TRUE(recurrence_picks_start(*rule, at(2024y / May / 1) + 30min));
}

TEST(Recurrence, TellsWhetherTheRulePicksTheStart) {
  EXPECT_TRUE(recurrence_picks_start(*parse_rrule("FREQ=WEEKLY"), at(2024y / May / 1)));
  EXPECT_TRUE(recurrence_picks_start(*parse_rrule("FREQ=WEEKLY;BYDAY=WE,FR"), at(2024y / May / 1)));
  EXPECT_FALSE(recurrence_picks_start(*parse_rrule("FREQ=WEEKLY;BYDAY=MO"), at(2024y / May / 1)));
  EXPECT_FALSE(recurrence_picks_start(*parse_rrule("FREQ=MONTHLY;BYMONTHDAY=2"), at(2024y / May / 1)));
}

}  // namespace
}  // namespace tovrinax::calendar
