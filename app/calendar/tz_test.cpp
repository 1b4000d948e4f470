/*
 * Pins down how calendar wall times become UTC. Each text constant is parsed by zones_of into the
 * zone definitions a calendar brings along, and the conversions are checked with those
 * definitions, with an empty list, and with a fixed local zone as the last resort. Some
 * definitions carry made-up offsets, so the expected UTC time shows which source gave the answer.
 * The tests share only constants and helpers, so they can run in any order.
 */
#include "calendar/tz.hpp"

#include <gtest/gtest.h>

namespace tovrinax::calendar {
namespace {

using namespace std::chrono;

// Adds the hours and minutes to a date without any zone, so it can also name a time the clocks
// skip, such as 02:30 on 10 March 2024 in New York.
LocalTime wall(year_month_day date, hours h, minutes m = 0min) { return LocalTime{local_days{date}} + h + m; }
UtcTime utc(year_month_day date, hours h, minutes m = 0min) { return sys_days{date} + h + m; }

// Parses first, then reads the zones. value() throws when the text cannot be parsed, so a broken
// constant fails its test instead of passing as a calendar without zones.
std::vector<IcsTimeZone> zones_of(std::string_view text) {
  return read_time_zones(read_ics_calendar(text).value());
}

// One observance without a recurrence rule: +0530 holds from 1970 on. It equals the real offset,
// so 12:00 becomes 06:30 UTC by this definition as well as without it.
constexpr std::string_view kolkata_calendar =
    "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Asia/Kolkata\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
    "TZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\nEND:VCALENDAR\n";

// DAYLIGHT and STANDARD both recurring yearly from 1970, offsets from a made-up zone so that the
// answer can only come from the definition.
constexpr std::string_view yearly_calendar =
    "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:\"Custom/Zone\"\n"
    "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nTZOFFSETTO:+0300\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nTZOFFSETTO:+0200\nEND:STANDARD\n"
    "BEGIN:STANDARD\nTZOFFSETTO:+0100\nEND:STANDARD\n"  // no DTSTART: dropped
    "END:VTIMEZONE\nBEGIN:VTIMEZONE\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETTO:+0100\nEND:STANDARD\n"
    "END:VTIMEZONE\nEND:VCALENDAR\n";

// New York as calendars copy it, with the rules before 2007 (first Sunday of April to the last of
// October) and after.
constexpr std::string_view new_york_calendar =
    "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:America/New_York\n"
    "BEGIN:DAYLIGHT\nDTSTART:19870405T020000\nRRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU;UNTIL=20060402T070000Z\n"
    "TZOFFSETTO:-0400\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nDTSTART:19671029T020000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU;UNTIL=20061029T060000Z\n"
    "TZOFFSETTO:-0500\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:20070311T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\nTZOFFSETTO:-0400\nEND:DAYLIGHT\n"
    "BEGIN:STANDARD\nDTSTART:20071104T020000\nRRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\nTZOFFSETTO:-0500\nEND:STANDARD\n"
    "END:VTIMEZONE\nEND:VCALENDAR\n";

// Adelaide as Outlook writes it, under its Windows name, with a made-up half hour more so that the
// answer can only come from the definition.
constexpr std::string_view adelaide_calendar =
    "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Cen. Australia Standard Time\n"
    "BEGIN:STANDARD\nDTSTART:16010101T030000\nTZOFFSETFROM:+1030\nTZOFFSETTO:+1000\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=1SU;BYMONTH=4\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:16010101T020000\nTZOFFSETFROM:+1000\nTZOFFSETTO:+1100\n"
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=1SU;BYMONTH=10\nEND:DAYLIGHT\nEND:VTIMEZONE\nEND:VCALENDAR\n";

// Runs a table of wall times through local_to_utc, with New York as the local zone. The expected
// value shows which source gave the offset; the label names the case in a failure.
TEST(TimeZones, ConvertsWallTimesByTheirZone) {
  // Stands for a calendar that defines no zones. It needs a name because the cases keep references
  // to it.
  std::vector<IcsTimeZone> none;
  std::vector<IcsTimeZone> new_york_copy = zones_of(new_york_calendar);
  std::vector<IcsTimeZone> kolkata = zones_of(kolkata_calendar);
  std::vector<IcsTimeZone> yearly = zones_of(yearly_calendar);
  std::vector<IcsTimeZone> adelaide = zones_of(adelaide_calendar);
  struct Case {
    std::string_view label;
    LocalTime t;
    std::optional<std::string_view> tzid;
    // A reference, so the vectors above must be declared before the table and outlive it.
    const std::vector<IcsTimeZone>& zones;
    UtcTime expected;
  };
  // A skipped hour takes the daylight offset: 02:30 in New York at -4 is 06:30 UTC, in Berlin at
  // +2 it is 00:30. The repeated hour differs by zone: New York's 01:30 is read as the first pass,
  // at -4, and Berlin's 02:30 as the second, at +1. In older years the offset must not come from
  // today's rules, which would put 20 March 2006 in daylight time and give 14:00 instead of 15:00.
  // Before every onset, the calendar zone takes +0300, that of its earliest onset.
  Case cases[] = {
      {"New York skipped hour", wall(2024y / March / 10, 2h, 30min), "America/New_York", none, utc(2024y / March / 10, 6h, 30min)},
      {"New York repeated hour", wall(2024y / November / 3, 1h, 30min), "America/New_York", none, utc(2024y / November / 3, 5h, 30min)},
      {"New York after fall back", wall(2024y / November / 3, 2h, 30min), "America/New_York", none, utc(2024y / November / 3, 7h, 30min)},
      {"Berlin skipped hour", wall(2024y / March / 31, 2h, 30min), "Europe/Berlin", none, utc(2024y / March / 31, 0h, 30min)},
      {"Berlin repeated hour", wall(2024y / October / 27, 2h, 30min), "Europe/Berlin", none, utc(2024y / October / 27, 1h, 30min)},
      {"Berlin before the change", wall(2024y / October / 27, 1h, 30min), "Europe/Berlin", none, utc(2024y / October / 26, 23h, 30min)},
      // The table's rules are today's: a wall time of the years before them follows the zone's own
      // history, as the database or the calendar's copy tells it.
      {"New York in March 2006", wall(2006y / March / 20, 10h), "America/New_York", none, utc(2006y / March / 20, 15h)},
      {"New York in March 2006, copied", wall(2006y / March / 20, 10h), "America/New_York", new_york_copy,
       utc(2006y / March / 20, 15h)},
      {"New York in October 2006", wall(2006y / October / 30, 10h), "America/New_York", new_york_copy,
       utc(2006y / October / 30, 15h)},
      {"Perth in summer 2008", wall(2008y / January / 15, 12h), "Australia/Perth", none, utc(2008y / January / 15, 3h)},
      {"London in summer", wall(2024y / July / 1, 12h), "Europe/London", none, utc(2024y / July / 1, 11h)},
      {"Shanghai in summer", wall(2024y / July / 1, 12h), "asia/shanghai", none, utc(2024y / July / 1, 4h)},
      {"Windows name, quoted, blanks", wall(2024y / July / 1, 12h), "  \"W. Europe STANDARD Time\" ", none, utc(2024y / July / 1, 10h)},
      {"Windows name for Taipei", wall(2024y / July / 1, 12h), "Taipei Standard Time", none, utc(2024y / July / 1, 4h)},
      {"Kolkata from the table", wall(2024y / July / 1, 12h), "Asia/Kolkata", none, utc(2024y / July / 1, 6h, 30min)},
      {"Kolkata from the calendar", wall(2024y / July / 1, 12h), "ASIA/KOLKATA", kolkata, utc(2024y / July / 1, 6h, 30min)},
      {"Auckland from the system database", wall(2024y / July / 1, 12h), "Pacific/Auckland", none, utc(2024y / July / 1, 0h)},
      {"Sydney in summer", wall(2024y / January / 15, 12h), "Australia/Sydney", none, utc(2024y / January / 15, 1h)},
      {"path-like system name", wall(2024y / January / 15, 12h), "/mozilla.org/20050126_1/Australia/Sydney", none, utc(2024y / January / 15, 1h)},
      {"calendar zone in July", wall(2024y / July / 1, 12h), "Custom/Zone", yearly, utc(2024y / July / 1, 9h)},
      {"calendar zone in January", wall(2024y / January / 1, 12h), "custom/zone", yearly, utc(2024y / January / 1, 10h)},
      {"calendar zone before every onset", wall(1960y / July / 1, 12h), "Custom/Zone", yearly, utc(1960y / July / 1, 9h)},
      // A Windows name beyond the table follows the calendar's definition, or CLDR's region for it
      // when the calendar leaves the definition out.
      {"Windows name from the calendar", wall(2024y / January / 15, 12h), "Cen. Australia Standard Time", adelaide,
       utc(2024y / January / 15, 1h)},
      {"Windows name from the calendar in July", wall(2024y / July / 15, 12h), "Cen. Australia Standard Time", adelaide,
       utc(2024y / July / 15, 2h)},
      {"Adelaide by CLDR", wall(2024y / January / 15, 12h), "Cen. Australia Standard Time", none,
       utc(2024y / January / 15, 1h, 30min)},
      {"Nepal by CLDR", wall(2024y / July / 1, 12h), "Nepal Standard Time", none, utc(2024y / July / 1, 6h, 15min)},
      {"Myanmar by CLDR", wall(2024y / July / 1, 12h), "Myanmar Standard Time", none, utc(2024y / July / 1, 5h, 30min)},
      {"Newfoundland by CLDR", wall(2024y / July / 1, 12h), "Newfoundland Standard Time", none,
       utc(2024y / July / 1, 14h, 30min)},
      {"Chatham by CLDR", wall(2024y / January / 15, 12h), "Chatham Islands Standard Time", none,
       utc(2024y / January / 14, 22h, 15min)},
      {"Sri Lanka by CLDR, any case", wall(2024y / July / 1, 12h), " \"sri lanka STANDARD time\"", none,
       utc(2024y / July / 1, 6h, 30min)},
      {"Iran by CLDR", wall(2024y / July / 1, 12h), "Iran Standard Time", none, utc(2024y / July / 1, 8h, 30min)},
      {"Morocco by CLDR", wall(2024y / July / 1, 12h), "Morocco Standard Time", none, utc(2024y / July / 1, 11h)},
      {"unknown Windows-like name: the local zone", wall(2024y / July / 1, 12h), "Olympus Mons Standard Time", none,
       utc(2024y / July / 1, 16h)},
      {"unknown name: the local zone", wall(2024y / July / 1, 12h), "Mars/Olympus_Mons", none, utc(2024y / July / 1, 16h)},
      {"path outside the database", wall(2024y / July / 1, 12h), "../../../etc/passwd", none, utc(2024y / July / 1, 16h)},
      {"floating", wall(2024y / July / 1, 12h), std::nullopt, none, utc(2024y / July / 1, 16h)},
      {"floating, skipped local hour", wall(2024y / March / 10, 2h, 30min), std::nullopt, none, utc(2024y / March / 10, 6h, 30min)},
  };
  // The last resort for names that resolve nowhere and for floating times: 12:00 on 1 July is
  // 16:00 UTC at -4.
  LocalZone new_york{"America/New_York"};
  for (const Case& c : cases) {
    EXPECT_EQ(local_to_utc(c.t, c.tzid, c.zones, new_york), c.expected) << c.label;
  }
}

// A date value means midnight in the local zone, and its TZID has no say; a UTC value is taken as
// it stands, whatever the zones are.
TEST(TimeZones, PlacesDatesAtLocalMidnightWhateverTheirTzid) {
  IcsDateValue date{.kind = IcsDateValue::Kind::date, .time = wall(2024y / March / 15, 0h)};
  // New York is at -4 by 15 March 2024, so midnight is 04:00 UTC; midnight in Tokyo would have
  // been 15:00 the day before.
  EXPECT_EQ(date_value_to_utc(date, "Asia/Tokyo", {}, LocalZone{"America/New_York"}), utc(2024y / March / 15, 4h));
  EXPECT_EQ(date_value_to_utc(date, std::nullopt, {}, LocalZone{"Asia/Taipei"}), utc(2024y / March / 14, 16h));
  // The field holds a wall-clock type for both kinds, yet for this one its 09:00 already is UTC.
  IcsDateValue in_utc{.kind = IcsDateValue::Kind::utc, .time = wall(2024y / March / 15, 9h)};
  EXPECT_EQ(date_value_to_utc(in_utc, "Asia/Tokyo", {}, LocalZone{"America/New_York"}), utc(2024y / March / 15, 9h));
}

TEST(TimeZones, ReadsObservanceOffsets) {
  // Wraps one offset in a minimal zone and returns what was read. An empty result means the whole
  // zone is gone: a zone whose only observance has an unreadable offset is not listed.
  auto offset_of = [](std::string_view to) -> std::optional<int> {
    std::string text = "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Z1\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETTO:" +
                       std::string(to) + "\nEND:STANDARD\nEND:VTIMEZONE\nEND:VCALENDAR\n";
    std::vector<IcsTimeZone> zones = zones_of(text);
    if (zones.empty()) return std::nullopt;
    return zones[0].observances.at(0).offset_seconds;
  };
  EXPECT_EQ(offset_of("-0500"), -18000);
  // 5 * 3600 + 30 * 60 = 19800; a seconds part is accepted after the minutes.
  EXPECT_EQ(offset_of("+053000"), 19800);
  EXPECT_EQ(offset_of("+0530xx"), 19800);
  // Hours alone are refused, rather than read as five hours.
  EXPECT_EQ(offset_of("+05"), std::nullopt);
  EXPECT_EQ(offset_of("+ab00"), std::nullopt);
  std::vector<IcsTimeZone> yearly = zones_of(yearly_calendar);
  ASSERT_EQ(yearly.size(), 1u);  // the second VTIMEZONE has no TZID
  EXPECT_EQ(yearly[0].tzid, "Custom/Zone");
  EXPECT_EQ(yearly[0].observances.size(), 2u);
}

TEST(TimeZones, KnowsTheTableAndItsSundays) {
  EXPECT_EQ(lookup_known_zone("EUROPE/VIENNA")->offset_minutes, 60);
  EXPECT_EQ(lookup_known_zone("Pacific Standard Time")->rule, DaylightRule::north_american);
  // Sydney is not in the table, so the conversions above that name it get their offset from
  // elsewhere.
  EXPECT_FALSE(lookup_known_zone("Australia/Sydney"));
  EXPECT_EQ(nth_sunday(2024y, March, 2), sys_days{2024y / March / 10});
  // Zero asks for the last Sunday: October 2024 has them on 6, 13, 20 and 27.
  EXPECT_EQ(nth_sunday(2024y, October, 0), sys_days{2024y / October / 27});
  EXPECT_EQ(nth_sunday(2024y, November, 1), sys_days{2024y / November / 3});
}

}  // namespace
}  // namespace tovrinax::calendar
