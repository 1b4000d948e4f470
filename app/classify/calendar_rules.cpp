#include "classify/calendar_rules.hpp"

#include "calendar/service.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::classify {

std::vector<std::string> linked_event_attendees(database::ConnectionPool& pool, std::string_view meeting_id) {
  auto event = calendar::meeting_calendar_event(pool, meeting_id);
  return event ? event->attendees : std::vector<std::string>{};
}

std::expected<std::vector<CalendarTitleRule>, std::string> list_calendar_title_rules(database::ConnectionPool& pool) {
  auto rules = calendar::list_calendar_rules(pool);
  if (!rules) return std::unexpected(rules.error());
  std::vector<CalendarTitleRule> out;
  for (auto& rule : *rules) out.push_back({std::move(rule.id), std::move(rule.pattern), std::move(rule.project_id)});
  return out;
}

std::optional<CalendarTitleRule> match_calendar_title_rule(std::string_view title,
                                                           const std::vector<CalendarTitleRule>& rules) {
  auto lowered = meeting_search::lowercase(title);
  for (const auto& rule : rules) {
    auto pattern = meeting_search::lowercase(trim_whitespace(rule.pattern));
    if (!pattern.empty() && lowered.find(pattern) != std::string::npos) return rule;
  }
  return std::nullopt;
}

}  // namespace tovrinax::classify
