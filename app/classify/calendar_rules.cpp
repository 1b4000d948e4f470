#include "classify/calendar_rules.hpp"

#include "core/log.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

namespace tovrinax::classify {

std::vector<std::string> linked_event_attendees(database::ConnectionPool&, std::string_view meeting_id) {
  LOG_DEBUG("app_lib::classify", "Calendar event links are not available in this version; meeting_id={}", meeting_id);
  return {};
}

std::expected<std::vector<CalendarTitleRule>, std::string> list_calendar_title_rules(database::ConnectionPool&) {
  LOG_DEBUG("app_lib::classify", "Calendar title rules are not available in this version");
  return std::vector<CalendarTitleRule>{};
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
