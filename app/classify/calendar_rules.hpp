// What classification asks of the calendar: the attendees of the event linked to a meeting and
// the title rules that file meetings into projects, both owned by the calendar.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::classify {

struct CalendarTitleRule {
  std::string id;
  std::string pattern;
  std::string project_id;
};

std::vector<std::string> linked_event_attendees(database::ConnectionPool& pool, std::string_view meeting_id);

// In rule order.
std::expected<std::vector<CalendarTitleRule>, std::string> list_calendar_title_rules(database::ConnectionPool& pool);

// The project of the first rule whose trimmed, lower-cased pattern is in the lower-cased title.
std::optional<CalendarTitleRule> match_calendar_title_rule(std::string_view title,
                                                           const std::vector<CalendarTitleRule>& rules);

}  // namespace tovrinax::classify
