#include "projects/pending_services.hpp"

#include "core/log.hpp"

#include <mutex>

namespace tovrinax::projects {
namespace {
constexpr std::string_view target = "app_lib::projects";

std::mutex hook_lock;
GlossaryAfterProjectChange glossary_hook;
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

std::optional<std::string> recurring_series_of_meeting(database::ConnectionPool&, std::string_view meeting_id) {
  LOG_DEBUG(target, "Calendar links are not available in this version; meeting_id={}", meeting_id);
  return std::nullopt;
}

bool is_meeting_in_batch_queue(std::string_view) { return false; }

}  // namespace tovrinax::projects
