// The one time-stamp form the database stores, and the reader of every form older rows hold.
// Stored: RFC 3339 in UTC with "+00:00" and only the fractional digits the value needs (none, 3,
// 6 or 9), so equal instants are equal texts and a run can be matched by its start time.
// Read: RFC 3339, SQLite's own "YYYY-MM-DD HH:MM[:SS[.fff]]" (UTC unless an offset follows), Unix
// seconds (INTEGER) and Julian day numbers (REAL).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::database {

using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// The type of the meeting rows' two time stamps; stored and read like every other time stamp.
struct DateTimeUtc {
  UtcTime time;
  friend auto operator<=>(const DateTimeUtc&, const DateTimeUtc&) = default;
};

// Now, in UTC, at the clock's precision.
UtcTime utc_now();

// "2026-12-01T09:30:00+00:00", "2026-12-01T09:30:00.250+00:00".
std::string format_time_stamp(UtcTime time);
// The same, appended to `out`.
void append_time_stamp(std::string& out, UtcTime time);
// RFC 3339 with nine fractional digits and "Z": "2026-12-01T09:30:00.250000000Z".
std::string format_time_stamp_nanos_z(UtcTime time);
// RFC 3339 in whole seconds with "Z": "2026-12-01T09:30:00Z".
std::string format_time_stamp_seconds_z(UtcTime time);
// Now, in the two forms above most rows use.
std::string now_time_stamp();
std::string now_time_stamp_seconds_z();

// Whether `text` is exactly what `append_time_stamp` writes for the instant it names, so that it
// can be copied as it is instead of read and written again.
bool is_stored_time_stamp(std::string_view text);

// An instant as text names it: whole seconds in UTC and the nanoseconds past them, for the years 1
// to 9999. Wider than UtcTime, which holds 1678 to 2261 only: the date bounds a user or the
// assistant gives a search may lie outside what any stored row holds.
struct TimeStampParts {
  std::chrono::sys_seconds seconds;
  std::int32_t nanos = 0;
};

// The texts a reading accepts.
enum class TimeStampForm {
  // "YYYY-MM-DD", a "T", "t" or space, "hh:mm:ss", an optional fraction, and "Z", "z" or "+hh:mm".
  rfc3339,
  // Also SQLite's own: the seconds may be left out, and without a zone the time is UTC.
  sqlite,
};

// `text` read in `form` for the years 1 to 9999; none when it does not fit (digits past the ninth
// of a fraction are dropped; a leap second reads as the last instant of its minute).
std::optional<TimeStampParts> read_time_stamp(std::string_view text, TimeStampForm form);
// "YYYY-MM-DD" for the years 1 to 9999.
std::optional<std::chrono::year_month_day> read_date(std::string_view text);

// A TEXT time stamp in any accepted form; none when it fits none.
std::optional<UtcTime> parse_time_stamp(std::string_view text);
// RFC 3339 that carries its zone ("Z" or an offset); a space may stand for the "T".
std::optional<UtcTime> parse_rfc3339(std::string_view text);
// An INTEGER time stamp: seconds since 1970-01-01 00:00:00 UTC.
std::optional<UtcTime> time_from_unix_seconds(std::int64_t seconds);
// A REAL time stamp: a Julian day number (2440587.5 is 1970-01-01 00:00:00 UTC).
std::optional<UtcTime> time_from_julian_day(double day);

}  // namespace tovrinax::database
