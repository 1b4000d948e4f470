/*
 * Finds who is invited to the meetings around the present moment and passes their names to speech
 * recognition, once the keyword glossary has been asked for on the same library pool.
 */
#include "copilot/meeting_context.hpp"

#include "calendar/service.hpp"
#include "copilot/session.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "database/command_pool.hpp"
#include "database/database.hpp"
#include "glossary/active.hpp"
#include "whisper_engine/text_filters.hpp"

namespace tovrinax::copilot {

std::vector<std::string> calendar_participant_names(database::ConnectionPool& pool,
                                                    std::chrono::sys_time<std::chrono::nanoseconds> now) {
  // Reaches to both sides of `now`, so a recording started at 09:52 still looks as far as 10:02.
  constexpr auto window = std::chrono::seconds(600);
  auto events = calendar::list_calendar_events(pool, now - window, now + window, now);
  if (!events) return {};
  std::vector<std::string> names;
  // Attendees are appended as listed, so a person invited to two of the events appears twice.
  for (const auto& event : *events)
    if (!event.all_day) names.insert(names.end(), event.attendees.begin(), event.attendees.end());
  return names;
}

void start_copilot_meeting_context(App& app) {
  auto pool = database::library_pool(app);
  if (!pool) return;
  glossary::activate_keyword_glossary(app, *pool);
  auto names = calendar_participant_names(*pool, std::chrono::system_clock::now());
  LOG_DEBUG(log_target, "Live copilot: {} participant names from the calendar", names.size());
  whisper::recognition_hints(app)->set_known_participant_names(std::move(names));
}

}  // namespace tovrinax::copilot
