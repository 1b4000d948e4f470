// Start reminders: shortly before an event of a calendar that reminds starts, "calendar-reminder"
// asks the pages whether to record it, once per occurrence (kept in calendar_reminders_done).
#pragma once

#include "calendar/service.hpp"
#include "core/event_names.hpp"
#include "records/record.hpp"

#include <functional>
#include <set>

namespace tovrinax {
class App;
}

namespace tovrinax::calendar {

bool reminder_is_due(const CalendarEventItem& event, Instant now, std::uint32_t lead_minutes);

using DoneSet = std::set<std::pair<std::string, std::string>>;  // (uid, start)
std::vector<CalendarEventItem> select_due_reminders(const std::vector<CalendarEventItem>& events,
                                                    const std::set<std::string>& reminder_calendars,
                                                    const DoneSet& done, Instant now, std::uint32_t lead_minutes);

// Whether a recording runs, as the recording side (above this room) places it in the App's state:
// reminders wait while one does; without it no recording counts as running.
struct RecordingProbe {
  std::function<bool(App& app)> recording;
};

// An event about to start, for the pages to offer recording it: "calendar-reminder".
struct CalendarReminder {
  std::string uid;
  std::string start;
  std::string title;
  std::string calendar_name;
  std::optional<std::string> project_name;
  std::int64_t minutes_until = 0;
};
constexpr auto record_layout(std::type_identity<CalendarReminder>) {
  using C = CalendarReminder;
  return record<C>("CalendarReminder", field<&C::uid>("uid"), field<&C::start>("start"), field<&C::title>("title"),
                   field<&C::calendar_name>("calendarName"), field<&C::project_name>("projectName"),
                   field<&C::minutes_until>("minutesUntil"));
}

// One check of the loop: emits at most one reminder; an error text when the database failed.
std::optional<std::string> run_reminder_check(App& app, database::ConnectionPool& pool, Instant now);

std::expected<void, std::string> decline_reminder(database::ConnectionPool& pool, std::string_view uid,
                                                  std::string_view start);

}  // namespace tovrinax::calendar

namespace tovrinax {
template <> struct EventPayload<"calendar-reminder"> : Carries<calendar::CalendarReminder> {};
}  // namespace tovrinax
