// Recurrence rules: reading an RRULE value and expanding it from a start into its instants. The
// engine works on wall-clock date-times; callers convert each instant to UTC themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovrinax::calendar {

// A date and time of day without a zone.
using LocalTime = std::chrono::local_seconds;

enum class Frequency { daily, weekly, monthly, yearly };

struct WeekdayEntry {
  std::chrono::weekday day;
  std::optional<std::int32_t> ordinal;  // 2 for the second, -1 for the last
  bool operator==(const WeekdayEntry&) const = default;
};

struct RecurrenceRule {
  Frequency freq = Frequency::daily;
  std::uint32_t interval = 1;
  std::optional<std::uint32_t> count;
  std::optional<LocalTime> until;  // compared as a wall time, like the start
  bool until_utc = false;           // UNTIL was written in UTC ("Z")
  std::vector<WeekdayEntry> byday;
  std::vector<std::int32_t> bymonthday;
  std::vector<unsigned> bymonth;  // 1 to 12
  std::vector<std::int32_t> bysetpos;  // positions within each period's instants: 2 the second, -1 the last
  // The times of day of each date (BYHOUR, BYMINUTE, BYSECOND): a part not given keeps the start's.
  std::vector<unsigned> byhour;    // 0 to 23
  std::vector<unsigned> byminute;  // 0 to 59
  std::vector<unsigned> bysecond;  // 0 to 59
  std::chrono::weekday week_start = std::chrono::Monday;  // WKST: where a week of a WEEKLY rule begins
};

// The expansion of an event keeps at most this many instants, that of a time-zone observance the
// second; both count the instants kept, inside the range asked for.
inline constexpr std::size_t max_event_instants = 5000;
inline constexpr std::size_t max_observance_instants = 1000;

// Nothing when the rule is unusable (no FREQ, a frequency below a day, an unreadable UNTIL, dates
// picked by BYYEARDAY or BYWEEKNO, which are not read); the caller then treats its event or
// observance as not recurring, and the calendar tells its owner so.
std::optional<RecurrenceRule> parse_rrule(std::string_view value);

// The part of a series that a caller wants: the instants from `from` to `to` (both included), at
// most `max_count` of them.
struct ExpansionRange {
  LocalTime from;
  LocalTime to;
  std::size_t max_count = max_event_instants;
};

// The instants of `rule` from `start` (always the series' first) that fall in `range` and not
// after UNTIL, in order; every date has the start's time of day, or the times that BYHOUR,
// BYMINUTE and BYSECOND give it. The periods before the range
// are stepped over by arithmetic, so a series begun a century ago costs what one begun last week
// does: at most 20,000 periods are examined from the one that reaches `range.from` (COUNT still
// counts from the start, over at most two 400-year cycles of the calendar).
std::vector<LocalTime> expand_recurrence(const RecurrenceRule& rule, LocalTime start, const ExpansionRange& range);
// The same from the start itself.
std::vector<LocalTime> expand_recurrence(const RecurrenceRule& rule, LocalTime start, LocalTime range_end,
                                         std::size_t max_count);

// Whether the rule itself picks the start (the series lists the start either way).
bool recurrence_picks_start(const RecurrenceRule& rule, LocalTime start);

// The days of one month that the rule selects, ascending: those of BYMONTHDAY that fall on a
// weekday of BYDAY when both are set, else those of the one set, else the start's day of month.
std::vector<unsigned> month_candidates(const RecurrenceRule& rule, std::chrono::year year, std::chrono::month month,
                                       unsigned start_day);

}  // namespace tovrinax::calendar
