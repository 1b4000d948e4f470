#include "projects/pending_services.hpp"

#include "calendar/service.hpp"
#include "core/log.hpp"
#include "database/pool.hpp"
#include "database/sqlite.hpp"

#include <mutex>

namespace tovrinax::projects {
namespace {
constexpr std::string_view target = "app_lib::projects";

std::mutex hook_lock;
GlossaryAfterProjectChange glossary_hook;
BatchQueueProbe batch_probe;
}  // namespace

void set_glossary_after_project_change(GlossaryAfterProjectChange hook) {
  std::lock_guard lock(hook_lock);
  glossary_hook = std::move(hook);
}

void spawn_glossary_after_project_change(App& app, std::string meeting_id, std::optional<std::string> project_id) {
  GlossaryAfterProjectChange hook;
  {
    std::lock_guard lock(hook_lock);
    hook = glossary_hook;
  }
  if (hook) return hook(app, std::move(meeting_id));
  LOG_INFO(target, "Glossary pass after a project change is not available; meeting_id={} project_id={}", meeting_id,
           project_id.value_or("-"));
}

std::optional<std::string> recurring_series_of_meeting(database::ConnectionPool& pool, std::string_view meeting_id) {
  auto event = calendar::meeting_calendar_event(pool, meeting_id);
  if (!event) return std::nullopt;
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT MAX(recurring) FROM calendar_events WHERE uid = ?", event->uid);
    if (row.step() && row.get<std::optional<std::int64_t>>(0) == 1) return event->uid;
  } catch (const std::exception& error) {
    LOG_WARN(target, "Failed to read whether the calendar event of meeting {} recurs: {}", meeting_id, error.what());
  }
  return std::nullopt;
}

void set_batch_queue_probe(BatchQueueProbe probe) {
  std::lock_guard lock(hook_lock);
  batch_probe = std::move(probe);
}

bool is_meeting_in_batch_queue(std::string_view meeting_id) {
  BatchQueueProbe probe;
  {
    std::lock_guard lock(hook_lock);
    probe = batch_probe;
  }
  return probe && probe(meeting_id);
}

}  // namespace tovrinax::projects
