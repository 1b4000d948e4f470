// The date and clock rules of the tools: how a stored or given date-time is read, how dates are
// shown to the assistant, and the two date bounds of list_meetings and search_meetings.
#pragma once

#include "meeting_search/date_time.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::mcp {

using meeting_search::Instant;

// RFC 3339; else "%Y-%m-%d %H:%M:%S" as UTC; else "%Y-%m-%d" as local midnight; else none.
std::optional<Instant> parse_stored_date(std::string_view text);

// Local time "%Y-%m-%d %H:%M" of a readable date; anything else unchanged.
std::string format_stored_time(std::string_view text);

// "%Y-%m-%d %H:%M:%S" in UTC of a readable date; else the empty text.
std::string format_sql_time(std::string_view text);

// A date bound as RFC 3339 text in UTC, none for an absent or blank value, or the error text. Beside
// the stored forms a bound may be a date-time without a zone ("2026-03-01T10:00"), read as local time.
using DateBound = std::optional<std::string>;
std::expected<DateBound, std::string> date_from_bound(const std::optional<std::string>& value);
// A plain date counts as the whole day: the bound is the start of the next day, none after the
// last day there is.
std::expected<DateBound, std::string> date_to_bound(const std::optional<std::string>& value);

// Seconds of a recording as "hh:mm:ss", hours not wrapped at 24; negative and NaN read as 0.
std::string format_clock_time(double seconds);

}  // namespace tovrinax::mcp
