/*
 * Emits a "calendar-reminder" for at most one event per check, the first found to be due. A check
 * gathers the settings, the events around now, the calendars that remind and the occurrences
 * already handled, filters them, and stores the chosen occurrence before announcing it. Reminding
 * and declining share the table calendar_reminders_done, where a row for a uid and start text,
 * declined or not, keeps that occurrence from being picked again.
 */
#include "calendar/reminders.hpp"

#include "calendar/register.hpp"
#include "core/app.hpp"
#include "core/events.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"

namespace tovrinax::calendar {
namespace {

bool recording_now(App& app) {
  auto probe = app.state().try_get<RecordingProbe>();
  // A missing probe and one with an empty function both count as no recording; calling an empty
  // std::function would throw.
  return probe && probe->recording && probe->recording(app);
}

}  // namespace

bool reminder_is_due(const CalendarEventItem& event, Instant now, std::uint32_t lead_minutes) {
  auto start = database::parse_rfc3339(event.start);
  if (!start) return false;
  // With a lead of 1 the window runs from 90 seconds before the start to 120 seconds after it,
  // both ends included.
  return *start - now <= std::chrono::seconds(lead_minutes * 60 + 30) && now - *start <= std::chrono::seconds(120);
}

std::vector<CalendarEventItem> select_due_reminders(const std::vector<CalendarEventItem>& events,
                                                    const std::set<std::string>& reminder_calendars,
                                                    const DoneSet& done, Instant now, std::uint32_t lead_minutes) {
  std::vector<CalendarEventItem> out;
  for (const auto& event : events)
    if (!event.all_day && event.busy && event.status != "recorded" && reminder_calendars.contains(event.calendar_id) &&
        !done.contains({event.uid, event.start}) && reminder_is_due(event, now, lead_minutes))
      out.push_back(event);
  return out;
}

std::optional<std::string> run_reminder_check(App& app, database::ConnectionPool& pool, Instant now) {
  auto settings = load_calendar_settings(app);
  // Nothing is marked done here, so an event held back by a recording can still be reminded of
  // while its window lasts.
  if (!settings.remind || recording_now(app)) return std::nullopt;
  // Must stay wider than the due window, which at the longest lead of 5 minutes reaches 330
  // seconds ahead and 120 back.
  auto events = list_calendar_events(pool, now - std::chrono::seconds(300), now + std::chrono::seconds(600), now);
  if (!events) return events.error();
  if (events->empty()) return std::nullopt;
  auto known = calendar_db([&] {
    auto connection = pool.acquire();
    std::pair<std::set<std::string>, DoneSet> out;
    auto ids = connection->query("SELECT id FROM calendars WHERE enabled = 1 AND remind = 1");
    while (ids.step()) out.first.insert(ids.get<std::string>(0));
    auto done = connection->query("SELECT uid, start_utc FROM calendar_reminders_done");
    while (done.step()) out.second.emplace(done.get<std::string>(0), done.get<std::string>(1));
    return out;
  });
  if (!known) return known.error();
  auto due = select_due_reminders(*events, known->first, known->second, now, settings.remind_lead_minutes);
  if (due.empty()) return std::nullopt;
  // Other due events stay unmarked, so a later check can take them up.
  const auto& event = due.front();
  // Stored before the emit: if the write fails no reminder goes out, and the next check can try
  // again.
  auto recorded = calendar_db([&] {
    auto connection = pool.acquire();
    connection->execute(
        "INSERT OR IGNORE INTO calendar_reminders_done (uid, start_utc, declined, created_at) VALUES (?, ?, 0, ?)",
        event.uid, event.start, database::format_time_stamp(now));
  });
  if (!recorded) return recorded.error();
  std::int64_t minutes = 0;
  if (auto start = database::parse_rfc3339(event.start))
    minutes = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(*start - now).count() / 60);
  app.events().emit<"calendar-reminder">(CalendarReminder{.uid = event.uid,
                                                          .start = event.start,
                                                          .title = event.title,
                                                          .calendar_name = event.calendar_name,
                                                          .project_name = event.project_name,
                                                          .minutes_until = minutes});
  return std::nullopt;
}

std::expected<void, std::string> decline_reminder(database::ConnectionPool& pool, std::string_view uid,
                                                  std::string_view start) {
  return calendar_db([&] {
    auto connection = pool.acquire();
    // After a reminder the row exists and only its declined flag changes; without one, the new row
    // suppresses the reminder in advance.
    connection->execute(
        "INSERT INTO calendar_reminders_done (uid, start_utc, declined, created_at) VALUES (?, ?, 1, ?) "
        "ON CONFLICT(uid, start_utc) DO UPDATE SET declined = 1",
        uid, start, database::now_time_stamp());
  });
}

}  // namespace tovrinax::calendar
