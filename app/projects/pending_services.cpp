/*
 * Finds services that other features may have placed in the App's state, and falls back when one
 * is absent or holds an empty function: the glossary pass is then only logged, and the batch queue
 * counts as not holding the meeting. The question about a recurring series goes to the database
 * instead, where a failed read of the event rows is logged and answered as no series.
 */
#include "projects/pending_services.hpp"

#include "calendar/service.hpp"
#include "core/app.hpp"
#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"

namespace tovrinax::projects {
namespace {
constexpr std::string_view target = "app_lib::projects";
}  // namespace

void spawn_glossary_after_project_change(App& app, std::string meeting_id, std::optional<std::string> project_id) {
  if (auto pass = app.state().try_get<GlossaryAfterProjectChange>(); pass && pass->spawn)
    return pass->spawn(app, std::move(meeting_id));
  LOG_INFO(target, "Glossary pass after a project change is not available; meeting_id={} project_id={}", meeting_id,
           project_id.value_or("-"));
}

std::optional<std::string> recurring_series_of_meeting(database::ConnectionPool& pool, std::string_view meeting_id) {
  auto event = calendar::meeting_calendar_event(pool, meeting_id);
  if (!event) return std::nullopt;
  try {
    auto connection = pool.acquire();
    // MAX over no rows still yields one row, holding NULL, so the value is read as an optional;
    // one occurrence stored with recurring = 1 is enough to answer the uid.
    auto row = connection->query("SELECT MAX(recurring) FROM calendar_events WHERE uid = ?", event->uid);
    if (row.step() && row.get<std::optional<std::int64_t>>(0) == 1) return event->uid;
  } catch (const std::exception& error) {
    LOG_WARN(target, "Failed to read whether the calendar event of meeting {} recurs: {}", meeting_id, error.what());
  }
  return std::nullopt;
}

bool is_meeting_in_batch_queue(App& app, std::string_view meeting_id) {
  auto probe = app.state().try_get<BatchQueueProbe>();
  return probe && probe->holds_meeting && probe->holds_meeting(meeting_id);
}

}  // namespace tovrinax::projects
