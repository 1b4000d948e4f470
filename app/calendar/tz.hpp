// Time zones of calendar values: a calendar's own VTIMEZONE definitions, the table of well-known
// zone names (Windows names included), the system's time-zone database (reached for other Windows
// names through CLDR's mapping, as ICU carries it), then the computer's zone.
// A region the database names ("Europe/Zurich") is taken from the table or the database even when
// the calendar defines it, since calendars copy such rules wrongly.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/ics.hpp"
#include "calendar/rrule.hpp"

namespace tovrinax::calendar {

// One STANDARD or DAYLIGHT block; the two kinds play the same part.
struct IcsObservance {
  LocalTime onset;
  std::optional<RecurrenceRule> rule;
  int offset_seconds = 0;  // east of UTC
};

struct IcsTimeZone {
  std::string tzid;
  std::vector<IcsObservance> observances;  // at least one
};

enum class DaylightRule { none, north_american, european };

struct KnownZone {
  int offset_minutes = 0;  // standard offset east of UTC
  DaylightRule rule = DaylightRule::none;
};

// The VTIMEZONE children of a calendar that define at least one readable observance.
std::vector<IcsTimeZone> read_time_zones(const IcsComponent& calendar);

// The offset in force at a wall time: the observance with the latest onset not after it, else
// the one with the earliest onset.
int observance_offset_at(const IcsTimeZone& zone, LocalTime t);

std::optional<KnownZone> lookup_known_zone(std::string_view name);

// The n-th Sunday of the month (n >= 1), or the last one for n < 1.
std::chrono::sys_days nth_sunday(std::chrono::year year, std::chrono::month month, int n);

// A wall time in the zone that `tzid` names, or in the local zone without one. A skipped wall time
// takes the offset after the change; a repeated one the earlier instant.
UtcTime local_to_utc(LocalTime t, std::optional<std::string_view> tzid, const std::vector<IcsTimeZone>& zones,
                     const LocalZone& local_zone = {});

// Any read value: UTC as it stands, a local time through `local_to_utc`, a date at midnight of the
// local zone whatever its TZID.
UtcTime date_value_to_utc(const IcsDateValue& value, std::optional<std::string_view> tzid,
                          const std::vector<IcsTimeZone>& zones, const LocalZone& local_zone = {});

// The end of an all-day occurrence that begins at local midnight `start` and lasts `length`: a
// length of whole days, give or take the hour a clock change adds or takes, ends at local midnight
// that many days later, so a day across a clock change ends when the next day begins, not an hour
// into it or before it. Any other length is kept as it is.
UtcTime all_day_end(UtcTime start, std::chrono::seconds length, const LocalZone& local_zone = {});

}  // namespace tovrinax::calendar
