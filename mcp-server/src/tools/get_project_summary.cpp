// get_project_summary: a project's current rolling summary with the user's marks applied, its
// meetings, the latest progress update and, on request, earlier updates and the version history.
#include "projects/projects.hpp"
#include "records/text_basics.hpp"
#include "server/texts.hpp"
#include "tools/dates.hpp"
#include "tools/project_items.hpp"
#include "tools/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

namespace tovrinax::mcp {
namespace {

// Used when the caller gives no max_updates.
constexpr std::uint64_t default_updates = 10;
constexpr std::uint64_t max_updates = 50;

using ItemsById = std::unordered_map<std::string, const Item*>;

// The map holds pointers into `items`, so that vector must outlive the map and must not grow or be
// reassigned while the map is in use.
ItemsById items_by_id(const std::vector<Item>& items) {
  ItemsById map;
  for (const auto& item : items) map[item.id] = &item;  // a later item of the same id wins
  return map;
}

// An id that matches no item still yields an entry, made of the id alone, so `kind` and `text` can
// be absent from an entry.
Json update_entry_json(const std::string& id, const ItemsById& items) {
  auto found = items.find(id);
  if (found == items.end()) return Json{{"id", id}};
  return Json{{"id", id}, {"kind", item_kind_answer_label(found->second->kind)}, {"text", found->second->text}};
}

Json changed_entry_json(const ChangedEntry& entry) {
  return Json{{"after", entry.after}, {"before", entry.before}, {"id", entry.item_id}};
}

// The update stores only ids for added, followUp and resolved, and the caller chooses the list
// they are looked up in: the marked items for the latest update, a version's own items for the
// earlier ones. Changed entries carry their own before and after text and need no lookup.
Json progress_update_json(const ProjectVersionRecord& version, const std::vector<Item>& items) {
  auto map = items_by_id(items);
  auto entries = [&](const std::vector<std::string>& ids) {
    Json list = Json::array();
    for (const auto& id : ids) list.push_back(update_entry_json(id, map));
    return list;
  };
  Json changed = Json::array();
  for (const auto& entry : version.update.changed) changed.push_back(changed_entry_json(entry));
  return Json{{"meetingId", version.meeting_id},
              {"meetingTitle", version.meeting_title},
              {"meetingDate", format_stored_time(version.meeting_date)},
              {"added", entries(version.update.added)},
              {"followUp", entries(version.update.follow_up)},
              {"resolved", entries(version.update.resolved)},
              {"changed", std::move(changed)}};
}

// Expects items whose marks are already applied, as the resolved filter reads the item's status.
// `marks` is used here only to flag the items that have a mark. Items keep their order in the
// list.
Json items_of_kind_json(const std::vector<Item>& items, ItemKind kind, bool include_resolved,
                        const ItemOverrides& marks) {
  Json list = Json::array();
  for (const auto& item : items) {
    if (item.kind != kind) continue;
    if (!include_resolved && item.status == ItemStatus::resolved) continue;
    list.push_back(project_item_json(item, marks.contains(item.id)));
  }
  return list;
}

// A meeting without a summary is not pending, as it has nothing to add yet. With summaries on A
// and B, none on C, and only A covered, the result is B's title.
std::vector<std::string> meetings_not_in_summary(const std::vector<ProjectMeetingRow>& meetings,
                                                 const MeetingIdSet& covered) {
  std::vector<std::string> titles;
  for (const auto& meeting : meetings) {
    if (meeting.has_summary && !covered.contains(meeting.id)) titles.push_back(meeting.title);
  }
  return titles;
}

// Versions are held with the latest at the back, so the walk runs from the end and gives the
// newest first. With 3 versions and n = 10 it returns all 3. The latest version is among them,
// here looked up in its stored items rather than the marked ones.
Json recent_progress_updates(const std::vector<ProjectVersionRecord>& versions, std::size_t n) {
  Json list = Json::array();
  for (auto it = versions.rbegin(); it != versions.rend() && list.size() < n; ++it)
    list.push_back(progress_update_json(*it, it->items));
  return list;
}

Json history_version_json(const database::Statement& row) {
  // An update that cannot be read counts as an empty one, so its version stays in the history with
  // four zero counts. The history gives the sizes of the lists, not their entries.
  auto update = read_progress_update_mcp(row.get<std::string>("update_json")).value_or(ProgressUpdate{});
  return Json{{"id", row.get<std::int64_t>("id")},
              {"seq", row.get<std::int64_t>("seq")},
              {"meetingId", row.get<std::string>("meeting_id")},
              {"meetingTitle", row.get<std::string>("meeting_title")},
              {"meetingDate", format_stored_time(row.get<std::string>("meeting_date"))},
              {"createdAt", row.get<std::string>("created_at")},
              {"superseded", row.get<std::optional<std::string>>("superseded_at").has_value()},
              {"model", nullable(row.get<std::optional<std::string>>("model"))},
              {"added", update.added.size()},
              {"followUp", update.follow_up.size()},
              {"resolved", update.resolved.size()},
              {"changed", update.changed.size()}};
}

Json version_history(Pool& pool, const std::string& project_id) {
  // Declared before the rows so that it is destroyed after them: the statement must not outlive
  // its hold on the connection.
  auto connection = pool.acquire();
  // Superseded versions are not filtered out but flagged in each row. The highest id comes first,
  // and the list stops at 200 rows.
  auto rows = connection->query(
      "SELECT id, seq, meeting_id, meeting_title, meeting_date, created_at, superseded_at, model, update_json\n"
      "             FROM project_versions WHERE project_id = ? ORDER BY id DESC LIMIT 200",
      project_id);
  Json list = Json::array();
  while (rows.step()) list.push_back(history_version_json(rows));
  return list;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  // The separator goes before each text but the first: "A" and "B" with "; " give "A; B", and an
  // empty list gives an empty string.
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? std::string(separator) : "") + texts[i];
  return out;
}

}  // namespace

// The caller's id is trimmed for the first lookup only; each later query uses the id of the loaded
// record.
Json get_project_summary(ToolContext& context, const ProjectSummaryArgs& args) {
  auto& pool = context.pool;
  auto project = load_project_mcp(pool, trim_whitespace(args.project_id));
  auto meetings = list_project_meetings(pool, project.id);
  auto versions = load_current_project_versions(pool, project.id);
  auto marks = load_item_overrides(pool, project.id);

  // A meeting is covered when one of the loaded versions was made from it. The same set serves the
  // meeting list and the pending note, so the two agree.
  MeetingIdSet covered;
  for (const auto& version : versions) covered.insert(version.meeting_id);

  Json answer{{"project", Json{{"id", project.id},
                               {"lastError", nullable(project.last_error)},
                               {"name", project.name},
                               {"updatedAt", project.updated_at}}},
              {"meetings", project_meetings_json(meetings, covered)}};
  auto pending = meetings_not_in_summary(meetings, covered);
  if (!pending.empty()) {
    answer["_note"] = answer_text("summary.pending", {{"n", std::to_string(pending.size())},
                                                      {"titles", joined(pending, answer_list_separator())}});
  }
  // Without a version the answer ends here with a null summary, and the two include flags have no
  // effect. This must come before versions.back(), which needs a non-empty vector. A pending note
  // set above is kept, as it says more than the general one.
  if (versions.empty()) {
    answer["summary"] = nullptr;
    if (!answer.contains("_note")) answer["_note"] = answer_text("summary.none");
    return answer;
  }

  // A reference into `versions`, which must stay unchanged until the answer is built.
  const auto& latest = versions.back();
  // A named local, because progress_update_json maps ids to pointers into it. openCount is taken
  // from this full list, so leaving out resolved items does not change it.
  auto items = apply_item_marks(latest.items, marks);
  bool include_resolved = args.include_resolved.value_or(true);
  answer["summary"] = Json{
      {"basedOnMeeting", Json{{"date", format_stored_time(latest.meeting_date)},
                              {"id", latest.meeting_id},
                              {"title", latest.meeting_title}}},
      {"computedAt", latest.created_at},
      {"model", nullable(latest.model)},
      {"openCount", count_open_items(items)},
      {"decisions", items_of_kind_json(items, ItemKind::decision, include_resolved, marks)},
      {"todos", items_of_kind_json(items, ItemKind::todo, include_resolved, marks)},
      {"issues", items_of_kind_json(items, ItemKind::issue, include_resolved, marks)},
      {"info", items_of_kind_json(items, ItemKind::info, include_resolved, marks)},
      {"latestUpdate", progress_update_json(latest, items)}};

  // Comparing the optional with true treats an unset flag as false.
  if (args.include_progress_updates == true) {
    // An unset value gives 10, 0 is raised to 1 and 200 is lowered to 50. With 14 versions and the
    // default, ten updates are returned and the note names 10 and 14.
    auto n = static_cast<std::size_t>(std::clamp<std::uint64_t>(args.max_updates.value_or(default_updates), 1, max_updates));
    answer["progressUpdates"] = recent_progress_updates(versions, n);
    if (versions.size() > n) answer["progressUpdatesNote"] =
          answer_text("summary.updatesCut", {{"n", std::to_string(n)}, {"total", std::to_string(versions.size())}});
  }
  if (args.include_history == true) answer["versions"] = version_history(pool, project.id);
  return answer;
}

}  // namespace tovrinax::mcp
