/*
 * Loads projects, their meetings, summary versions and the user's item marks, and prepares them
 * for the answers. The loaders take a connection from the pool and step through one statement; the
 * row readers find columns by name, so their queries must deliver those names. Loading versions
 * does not apply the marks: load_item_overrides and apply_item_marks have to run before open items
 * are counted.
 */
#include "projects/projects.hpp"

#include "server/texts.hpp"
#include "tools/dates.hpp"
#include "tools/dispatch.hpp"

#include <algorithm>

namespace tovrinax::mcp {

ProjectRecord read_project_row(const database::Statement& row) {
  auto last_error = row.get<std::optional<std::string>>("last_error");
  if (last_error) last_error = answer_stored_message(*last_error);
  // Filled by place: the members are in the order of ProjectRecord, and two swapped strings would
  // still compile.
  return {row.get<std::string>("id"), row.get<std::string>("name"), row.get<std::string>("created_at"),
          row.get<std::string>("updated_at"), std::move(last_error)};
}

ProjectVersionRecord read_project_version_row(const database::Statement& row) {
  auto items_json = row.get<std::string>("items_json");
  auto update_json = row.get<std::string>("update_json");
  ProjectVersionRecord version;
  version.id = row.get<std::int64_t>("id");
  version.seq = row.get<std::int64_t>("seq");
  version.meeting_id = row.get<std::string>("meeting_id");
  version.meeting_title = row.get<std::string>("meeting_title");
  version.meeting_date = row.get<std::string>("meeting_date");
  // A stored summary that does not read shows as no items or no changes, never as a failure.
  version.items = read_project_items_mcp(items_json).value_or(std::vector<Item>{});
  // Read apart from the items, so a faulty update_json does not cost the version its items.
  version.update = read_progress_update_mcp(update_json).value_or(ProgressUpdate{});
  version.model = row.get<std::optional<std::string>>("model");
  version.created_at = row.get<std::string>("created_at");
  version.superseded = row.get<std::optional<std::string>>("superseded_at").has_value();
  return version;
}

void read_item_override_rows(ItemOverrides& marks, database::Statement& rows) {
  while (rows.step()) {
    auto status = rows.get<std::string>("status");
    ItemStatus mark;
    if (status == "open") {
      mark = ItemStatus::open;
    } else if (status == "resolved") {
      mark = ItemStatus::resolved;
    } else {
      continue;
    }
    // A later row for the same item replaces an earlier mark, also one that was in `marks` before
    // the call.
    marks[rows.get<std::string>("item_id")] = mark;
  }
}

std::vector<Item> apply_item_marks(const std::vector<Item>& items, const ItemOverrides& marks) {
  std::vector<Item> marked = items;
  for (auto& item : marked) {
    // The kind is checked first, so a mark on a decision has no effect. For the other two the mark
    // wins both ways: an issue stored as resolved and marked open becomes open.
    if (item.kind != ItemKind::todo && item.kind != ItemKind::issue) continue;
    if (auto mark = marks.find(item.id); mark != marks.end()) item.status = mark->second;
  }
  return marked;
}

ProjectRecord load_project_mcp(Pool& pool, std::string_view project_id) {
  // Checked before the query, which would otherwise fail with a database error where the table is
  // missing.
  if (!table_exists(pool, "projects")) throw ToolError(answer_text("projects.unsupported"));
  auto connection = pool.acquire();
  auto statement = connection->query("SELECT * FROM projects WHERE id = ?", project_id);
  if (!statement.step())
    throw ToolError(answer_text("projects.notFound", {{"id", std::string(project_id)}}));
  return read_project_row(statement);
}

std::vector<ProjectRecord> list_project_rows(Pool& pool) {
  auto connection = pool.acquire();
  // NOCASE folds ASCII letters only: "alpha" comes before "Beta", and names equal but for case go
  // by creation time.
  auto statement = connection->query("SELECT * FROM projects ORDER BY name COLLATE NOCASE, created_at");
  std::vector<ProjectRecord> projects;
  while (statement.step()) projects.push_back(read_project_row(statement));
  return projects;
}

std::vector<ProjectMeetingRow> list_project_meetings(Pool& pool, std::string_view project_id) {
  // Fetched before the connection is taken, so this function holds none while the filter is worked
  // out from the pool.
  auto filter = meetings_deleted_filter(pool);
  auto connection = pool.acquire();
  // The LEFT JOIN keeps meetings without a summary row. For those the IS NOT NULL tests give 0,
  // and 0 AND NULL is 0, so has_summary is false and not NULL.
  auto statement = connection->query(
      "SELECT m.id, m.title, m.created_at, "
      "(sp.status IS NOT NULL AND lower(sp.status) = 'completed' AND sp.result IS NOT NULL) AS has_summary "
      "FROM project_meetings pm JOIN meetings m ON m.id = pm.meeting_id "
      "LEFT JOIN summary_processes sp ON sp.meeting_id = m.id "
      "WHERE pm.project_id = ? AND " + filter + " ORDER BY m.created_at ASC, m.id ASC",
      project_id);
  std::vector<ProjectMeetingRow> meetings;
  while (statement.step()) {
    // Read by position: 0 to 3 must stay the order of the SELECT list above.
    meetings.push_back({statement.get<std::string>(0), statement.get<std::string>(1), statement.get<std::string>(2),
                        statement.get<bool>(3)});
  }
  return meetings;
}

std::vector<ProjectVersionRecord> load_current_project_versions(Pool& pool, std::string_view project_id) {
  auto connection = pool.acquire();
  auto statement = connection->query(
      "SELECT * FROM project_versions WHERE project_id = ? AND superseded_at IS NULL ORDER BY seq ASC, id ASC",
      project_id);
  std::vector<ProjectVersionRecord> versions;
  while (statement.step()) versions.push_back(read_project_version_row(statement));
  return versions;
}

ItemOverrides load_item_overrides(Pool& pool, std::string_view project_id) {
  auto connection = pool.acquire();
  auto statement = connection->query("SELECT item_id, status FROM project_item_overrides WHERE project_id = ?",
                                     project_id);
  ItemOverrides marks;
  read_item_override_rows(marks, statement);
  return marks;
}

Json project_meetings_json(const std::vector<ProjectMeetingRow>& meetings, const MeetingIdSet& covered_meeting_ids) {
  // Starts as an array, so a project without meetings gives [] and not null.
  Json list = Json::array();
  for (const auto& meeting : meetings) {
    list.push_back(Json{{"id", meeting.id},
                        {"title", meeting.title},
                        {"date", format_stored_time(meeting.created_at)},
                        {"hasSummary", meeting.has_summary},
                        {"inProjectSummary", covered_meeting_ids.contains(meeting.id)}});
  }
  return list;
}

bool is_open_item(const Item& item) {
  // The status of a decision or an info is ignored, so one stored as open is not counted.
  return (item.kind == ItemKind::todo || item.kind == ItemKind::issue) && item.status == ItemStatus::open;
}

std::size_t count_open_items(const std::vector<Item>& items) {
  return static_cast<std::size_t>(std::count_if(items.begin(), items.end(), is_open_item));
}

}  // namespace tovrinax::mcp
