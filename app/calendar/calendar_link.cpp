/*
 * Links a new meeting to a calendar occurrence, then settles its title and project. The spawned
 * task waits, moves to a blocking thread and runs the link phase, which returns an error, a
 * project, or no project. No project is still a success: the meeting then goes on to the filing
 * function, if one is placed, while an error ends the work. The order matters in the link phase,
 * since the title and project steps use the occurrence that was linked.
 */
#include "calendar/calendar_link.hpp"

#include "calendar/service.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "database/sqlite/time_stamp.hpp"
#include "records/caught.hpp"

#include <algorithm>

namespace tovrinax {
namespace calendar {
namespace {

// Trimmed of white space at both ends (ASCII and the common Unicode spaces).
std::string trimmed_title(std::string_view title) {
  // Reports whether a space starts at this byte and sets its width, since the wide spaces take two
  // or three bytes in UTF-8.
  auto is_space_at = [&](std::size_t i, std::size_t& width) {
    static constexpr std::string_view wide[] = {"\u00a0", "\u3000", "\u2002", "\u2003", "\u2009", "\u200b", "\ufeff"};
    unsigned char c = static_cast<unsigned char>(title[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return width = 1, true;
    for (auto space : wide)
      if (title.substr(i).starts_with(space)) return width = space.size(), true;
    return false;
  };
  std::size_t width = 0;
  while (!title.empty() && is_space_at(0, width)) title.remove_prefix(width);
  bool trimmed = true;
  while (trimmed && !title.empty()) {
    trimmed = false;
    // The last character may be one to three bytes long, so each possible start is tried.
    for (std::size_t back = 1; back <= 3 && back <= title.size(); ++back) {
      std::size_t at = title.size() - back;
      // The space must also reach the end. In "x a" the blank is found two bytes back but ends
      // before the "a"; without this test the letter would be cut off.
      if (is_space_at(at, width) && at + width == title.size()) {
        title.remove_suffix(width);
        trimmed = true;
        break;
      }
    }
  }
  return std::string(title);
}

// The linking phase: the occurrence, the link, the title, and the project the event names.
std::expected<std::optional<std::string>, std::string> link_phase(database::ConnectionPool& pool,
                                                                  const std::string& meeting_id,
                                                                  const NewMeetingServices& hooks,
                                                                  NewMeetingOrigin origin, PendingImport& pending) {
  auto existing = TRY(read_meeting_calendar_link(pool, meeting_id));
  // An existing link is left as it is, so running the task again changes neither link nor title.
  if (existing) return std::nullopt;
  auto span = TRY(load_meeting_span(pool, meeting_id));
  if (!span) return std::nullopt;
  // The meeting's length plus two hours: for a one-hour meeting the search covers three hours on
  // each side of its creation time.
  auto margin = span->length + std::chrono::seconds(7200);
  auto now = database::utc_now();
  auto events = TRY(list_calendar_events(pool, span->created_at - margin, span->created_at + margin, now));

  std::optional<CalendarEventItem> occurrence;
  bool manual = false;
  // Only an import takes the choice made for it; a recording leaves it in the slot.
  std::optional<PendingImportChoice> choice;
  if (origin == NewMeetingOrigin::imported) choice = take_pending_import(pending, now);
  if (choice) {
    // The search for a picked occurrence covers 31 days on each side of now, not of the meeting's
    // own time.
    auto wide = TRY(list_calendar_events(pool, now - std::chrono::seconds(2'678'400), now + std::chrono::seconds(2'678'400), now));
    // Occurrences of a series share a uid, so the start must match as well.
    for (const auto& event : wide)
      if (event.uid == choice->uid && event.start == choice->start) {
        occurrence = event;
        break;
      }
    // A picked occurrence that is no longer found is not replaced by a guess from the meeting's
    // time.
    if (!occurrence) return std::nullopt;
    manual = true;
  } else {
    auto ranked = rank_link_candidates(span->created_at, span->length, events);
    if (ranked.empty()) return std::nullopt;
    // The same occurrence from a second calendar (an invitation in the user's own calendar and in
    // a team's) is no rival: the runner-up is the best other occurrence.
    auto same_occurrence = [&](const auto& candidate) {
      return candidate.second.uid == ranked[0].second.uid && candidate.second.start == ranked[0].second.start;
    };
    auto runner_up = std::find_if_not(ranked.begin() + 1, ranked.end(), same_occurrence);
    // The best score must be at least 1.5 times the runner-up's: 90 against 60 links, 89 against
    // 60 does not. Without a rival, the best candidate is taken whatever its score.
    if (runner_up != ranked.end() &&
        static_cast<double>(ranked[0].first) < 1.5 * static_cast<double>(runner_up->first))
      return std::nullopt;
    occurrence = ranked[0].second;
  }
  // Written before the title and project steps, so an error in those leaves the link in place.
  TRY(upsert_meeting_calendar_link(pool, meeting_id, *occurrence, manual));

  auto source = hooks.title_source ? hooks.title_source(pool, meeting_id) : std::nullopt;
  // An empty optional never equals "default", so without the title hook the meeting keeps its
  // title.
  if (source == "default") {
    auto title = trimmed_title(occurrence->title);
    if (!title.empty()) {
      TRY(calendar_db([&] {
        auto connection = pool.acquire();
        // The new source means the title no longer counts as generated.
        connection->execute("UPDATE meetings SET title = ?, title_source = 'calendar', updated_at = ? WHERE id = ?",
                                title, database::now_time_stamp(), meeting_id);
      }));
    }
  }
  LOG_INFO("app_lib::calendar", "calendar: new meeting linked to a calendar event");

  auto project = TRY(calendar_db([&]() -> std::optional<std::string> {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT project_id FROM project_meetings WHERE meeting_id = ?", meeting_id);
    if (!row.step()) return std::nullopt;
    return row.get<std::string>(0);
  }));
  // A meeting already in a project keeps it; the event's rules are not consulted.
  if (project) return std::nullopt;
  auto rules = TRY(list_calendar_rules(pool));
  auto series = TRY(load_series_projects(pool));
  return project_for_calendar_event(occurrence->uid, occurrence->title, rules, series);
}

}  // namespace

void link_new_meeting(App& app, database::ConnectionPool& pool, const std::string& meeting_id, NewMeetingOrigin origin) {
  auto placed = app.state().try_get<NewMeetingServices>();
  const NewMeetingServices hooks = placed ? *placed : NewMeetingServices{};
  auto outcome = link_phase(pool, meeting_id, hooks, origin, *app.state().get_or_make<PendingImport>());
  if (!outcome) {
    LOG_WARN("app_lib::calendar", "calendar: linking a new meeting failed: {}", outcome.error());
    return;
  }
  // Called even when no project was found, because the empty value is what hands the meeting to
  // classification.
  if (hooks.file_meeting) {
    hooks.file_meeting(app, meeting_id, *outcome);
  } else if (*outcome) {
    (void)calendar_db([&] {
      auto connection = pool.acquire();
        connection->execute(
          "INSERT INTO project_meetings (meeting_id, project_id, added_at) VALUES (?, ?, ?) "
          "ON CONFLICT(meeting_id) DO UPDATE SET project_id = excluded.project_id, added_at = excluded.added_at",
          meeting_id, **outcome, database::now_time_stamp());
    });
  }
}

}  // namespace calendar

void spawn_calendar_link_for_meeting(App& app, std::shared_ptr<database::ConnectionPool> pool, std::string meeting_id,
                                     NewMeetingOrigin origin) {
  using namespace std::chrono_literals;
  if (!pool) return;
  // The weak pointer keeps a waiting task from holding the App alive, while the pool is shared and
  // stays valid until the work is done.
  app.runtime().spawn_after(2000ms, [weak = app.weak_from_this(), pool, meeting_id = std::move(meeting_id), origin] {
    auto app = weak.lock();
    if (!app) return;
    // The database work goes to a blocking task, and the App is locked again there because it may
    // have gone since the timer fired.
    app->runtime().spawn_blocking([weak, pool, meeting_id, origin] {
      if (auto app = weak.lock()) calendar::link_new_meeting(*app, *pool, meeting_id, origin);
    });
  });
}

}  // namespace tovrinax
