// What classification asks of the calendar: the attendees of the event linked to a meeting and
// the title rules that file meetings into projects, both owned by the calendar.
#pragma once

#include "calendar/service.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::classify {

using CalendarTitleRule = calendar::CalendarRule;

std::vector<std::string> linked_event_attendees(database::ConnectionPool& pool, std::string_view meeting_id);

// In rule order.
std::expected<std::vector<CalendarTitleRule>, std::string> list_calendar_title_rules(database::ConnectionPool& pool);

// The calendar's first_matching_rule.
std::optional<CalendarTitleRule> match_calendar_title_rule(std::string_view title,
                                                           const std::vector<CalendarTitleRule>& rules);

}  // namespace tovrinax::classify
