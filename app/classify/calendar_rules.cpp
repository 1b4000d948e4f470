/*
 * Passes classification's questions on to the calendar service and turns the answers into plain
 * values.
 */
#include "classify/calendar_rules.hpp"

#include "calendar/service.hpp"

namespace tovrinax::classify {

std::vector<std::string> linked_event_attendees(database::ConnectionPool& pool, std::string_view meeting_id) {
  auto event = calendar::meeting_calendar_event(pool, meeting_id);
  // When no event comes back, the list is simply empty.
  return event ? event->attendees : std::vector<std::string>{};
}

std::expected<std::vector<CalendarTitleRule>, std::string> list_calendar_title_rules(database::ConnectionPool& pool) {
  return calendar::list_calendar_rules(pool);
}

std::optional<CalendarTitleRule> match_calendar_title_rule(std::string_view title,
                                                           const std::vector<CalendarTitleRule>& rules) {
  // Copied, so the result does not depend on the list's lifetime.
  if (const auto* rule = calendar::first_matching_rule(title, rules)) return *rule;
  return std::nullopt;
}

}  // namespace tovrinax::classify
