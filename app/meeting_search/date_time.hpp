// Instants, calendar dates and the computer's local time zone as meeting search and tovrinax-mcp
// read and show them. The zone comes from the C library (TZ and the system's zone data), with its
// daylight-saving rules.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::meeting_search {

// A moment in UTC with nanoseconds, for the years 1 to 9999.
struct Instant {
  std::chrono::sys_seconds seconds;
  std::int32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

using Date = std::chrono::year_month_day;

// "YYYY-MM-DD", a "T", "t" or space, "hh:mm:ss", an optional fraction and "Z", "z" or "+hh:mm".
std::optional<Instant> parse_rfc3339(std::string_view text);
// "YYYY-MM-DD hh:mm:ss" read as UTC.
std::optional<Instant> parse_utc_date_time(std::string_view text);
// "YYYY-MM-DD".
std::optional<Date> parse_date(std::string_view text);

// The instant at which `date` begins in local time: the earlier one where local midnight occurs
// twice, none where a clock change skips it.
std::optional<Instant> local_midnight(Date date);
// The instant at which the wall-clock time `wall` (read as if it were UTC) occurs in local time:
// the earlier one where it occurs twice; where a clock change skips it, the time read with the
// offset in force before the change, as the C library's mktime reads it.
Instant local_instant(const Instant& wall);
// Today's date in local time.
Date local_today();

// "2024-05-01T16:00:00+00:00", with 3, 6 or 9 fraction digits when the fraction is not zero.
std::string format_rfc3339_utc(const Instant& instant);
// "%Y-%m-%d %H:%M:%S" in UTC, the fraction dropped.
std::string format_utc_seconds(const Instant& instant);
// "%Y-%m-%d %H:%M" in local time, the seconds dropped.
std::string format_local_minutes(const Instant& instant);
// "%Y-%m-%d".
std::string format_date(Date date);

}  // namespace tovrinax::meeting_search
