// Projects as the project tools read them: project rows, the current versions of a project's
// rolling summary, its meetings and the user's own item marks. Every loader throws the database's
// error for a failed query; a stored summary that does not read counts as empty.
#pragma once

#include "db/database.hpp"
#include "projects/project_json.hpp"
#include "server/json_text.hpp"
#include "server/texts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tovrinax::database {
class Statement;
}

namespace tovrinax::mcp {

struct ProjectRecord {
  std::string id;
  std::string name;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_error;
};

struct ProjectVersionRecord {
  std::int64_t id = 0;
  std::int64_t seq = 0;
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;
  std::vector<Item> items;
  ProgressUpdate update;
  std::optional<std::string> model;
  std::string created_at;
  bool superseded = false;
};

struct ProjectMeetingRow {
  std::string id;
  std::string title;
  std::string created_at;
  bool has_summary = false;
};

// Item id to the user's mark (open or resolved).
using ItemOverrides = std::unordered_map<std::string, ItemStatus>;

// The current row of a statement selecting all columns of projects / project_versions.
ProjectRecord read_project_row(const database::Statement& row);
ProjectVersionRecord read_project_version_row(const database::Statement& row);
// Adds the marks of rows (columns item_id, status) to `marks`; statuses other than "open" and
// "resolved" are skipped.
void read_item_override_rows(ItemOverrides& marks, database::Statement& rows);

// Copies of the items with the marks of to-dos and issues applied.
std::vector<Item> apply_item_marks(const std::vector<Item>& items, const ItemOverrides& marks);

// One project by id; throws ToolError with the "no projects in this version" or the "no such project" text.
ProjectRecord load_project_mcp(Pool& pool, std::string_view project_id);

std::vector<ProjectRecord> list_project_rows(Pool& pool);
// The project's meetings outside the trash, oldest first.
std::vector<ProjectMeetingRow> list_project_meetings(Pool& pool, std::string_view project_id);
// The versions not superseded, by seq then id: the last one is the latest.
std::vector<ProjectVersionRecord> load_current_project_versions(Pool& pool, std::string_view project_id);
ItemOverrides load_item_overrides(Pool& pool, std::string_view project_id);

using MeetingIdSet = std::unordered_set<std::string>;

// The "meetings" list of a project summary: {"date", "hasSummary", "id", "inProjectSummary", "title"}.
Json project_meetings_json(const std::vector<ProjectMeetingRow>& meetings, const MeetingIdSet& covered_meeting_ids);

// Open to-dos and issues among the items (after marks).
std::size_t count_open_items(const std::vector<Item>& items);
bool is_open_item(const Item& item);

}  // namespace tovrinax::mcp
