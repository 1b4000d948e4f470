// list_projects: every project with its meeting count, open items and summary state.
#include "projects/projects.hpp"
#include "server/texts.hpp"
#include "tools/dates.hpp"
#include "tools/tools.hpp"

namespace tovrinax::mcp {

Json list_projects(ToolContext& context) {
  auto& pool = context.pool;
  if (!table_exists(pool, "projects"))
    return Json{{"_note", answer_text("projects.unsupported")}, {"projects", Json::array()}};

  Json projects = Json::array();
  for (const auto& project : list_project_rows(pool)) {
    auto meetings = list_project_meetings(pool, project.id);
    auto versions = load_current_project_versions(pool, project.id);
    auto marks = load_item_overrides(pool, project.id);

    // The empty check guards back(), which needs at least one version. Items are counted with the
    // marks applied, as for openCount in get_project_summary.
    std::size_t open_items = versions.empty() ? 0 : count_open_items(apply_item_marks(versions.back().items, marks));
    MeetingIdSet covered;
    for (const auto& version : versions) covered.insert(version.meeting_id);
    std::size_t not_in_summary = 0;
    // The same test as meetings_not_in_summary, as a count: && binds tighter than ?:, so a meeting
    // adds 1 only if it has a summary and no loaded version covers it.
    for (const auto& meeting : meetings) not_in_summary += meeting.has_summary && !covered.contains(meeting.id) ? 1 : 0;

    // `latestMeetingDate` is taken from the last row and so relies on list_project_meetings
    // putting the newest meeting last. `summaryVersions` counts the versions loaded above, not the
    // whole history.
    projects.push_back(Json{
        {"id", project.id},
        {"name", project.name},
        {"lastError", nullable(project.last_error)},
        {"latestMeetingDate", meetings.empty() ? Json(nullptr) : Json(format_stored_time(meetings.back().created_at))},
        {"meetingCount", meetings.size()},
        {"meetingsNotInSummaryYet", not_in_summary},
        {"openItems", open_items},
        {"summaryVersions", versions.size()},
        {"updatedAt", project.updated_at}});
  }
  return Json{{"projects", std::move(projects)}};
}

}  // namespace tovrinax::mcp
