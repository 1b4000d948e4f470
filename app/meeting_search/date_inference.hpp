// Relative dates in questions ("last week", "昨天", "this month") as calendar ranges counted from
// today's local date, and the conversion of a date bound into the text SQL conditions compare.
#pragma once

#include "meeting_search/date_time.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::meeting_search {

struct DateRange {
  std::string label;      // the expression that matched, as the table writes it
  std::string from_date;  // first day, "%Y-%m-%d"
  std::string to_date;    // last day, inclusive
  Instant start;          // local midnight of the first day
  Instant end;            // local midnight of the day after the last day
};

// The first expression of the table that occurs in the lower-cased question decides; none when
// none occurs.
std::optional<DateRange> infer_date_range(std::string_view question, Date today);

// A bound as the SQL conditions compare it: "%Y-%m-%d %H:%M:%S" in UTC. RFC 3339 is converted,
// a plain date is midnight UTC of that date; blank or unreadable text gives none.
std::optional<std::string> sql_date_bound(std::string_view text);

}  // namespace tovrinax::meeting_search
