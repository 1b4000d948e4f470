// list_open_items: the open to-dos and issues of every project's latest summary (or one
// project's), oldest first, with the full count before the cut.
#include "projects/projects.hpp"
#include "records/text_basics.hpp"
#include "server/texts.hpp"
#include "tools/dates.hpp"
#include "tools/project_items.hpp"
#include "tools/tools.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax::mcp {
namespace {

constexpr std::uint64_t default_items = 100;
constexpr std::uint64_t max_items = 300;

// The sort key is kept beside the finished object, as the object holds the date only in its
// display form.
struct OpenItem {
  std::string sort_text;
  Json object;
};

// The origin date in one comparable form; a date that does not read sorts by its own text.
std::string open_item_sort_text(const Item& item) {
  // Keys in one UTC form make a plain text comparison follow time, whatever form the stored dates
  // had. A date such as "unknown" that fails to parse keeps its text and sorts after the keys that
  // begin with a digit.
  if (auto instant = parse_stored_date(item.origin_meeting_date)) return meeting_search::format_rfc3339_utc(*instant);
  return item.origin_meeting_date;
}

}  // namespace

// `item` comes with its marks applied; the map is read again only to tell an item the user marked
// open from one that is open anyway. `lastMentioned` is the last entry of the sources, so it
// relies on their order.
Json open_item_json(const ProjectRecord& project, const Item& item, const ItemOverrides& marks) {
  auto mark = marks.find(item.id);
  return Json{{"id", item.id},
              {"kind", item_kind_name_mcp(item.kind)},
              {"kindLabel", item_kind_answer_label(item.kind)},
              {"lastMentioned", item.sources.empty() ? Json(nullptr) : source_ref_json(item.sources.back())},
              {"markedOpenByUser", mark != marks.end() && mark->second == ItemStatus::open},
              {"mentions", item.sources.size()},
              {"project", Json{{"id", project.id}, {"name", project.name}}},
              {"since", Json{{"meetingDate", format_stored_time(item.origin_meeting_date)},
                             {"meetingId", item.origin_meeting_id},
                             {"meetingTitle", item.origin_meeting_title}}},
              {"text", item.text}};
}

Json list_open_items(ToolContext& context, const OpenItemsArgs& args) {
  auto& pool = context.pool;
  // Checked before any project is read, so a library without the table gets an empty list and a
  // note instead of a failed query.
  if (!table_exists(pool, "projects"))
    return Json{{"_note", answer_text("projects.unsupported")}, {"items", Json::array()}};

  std::vector<ProjectRecord> projects;
  // An id of blanks only trims to nothing and so selects every project, as an absent id does.
  auto project_id = args.project_id ? trim_whitespace(*args.project_id) : std::string_view();
  if (!project_id.empty()) {
    projects.push_back(load_project_mcp(pool, project_id));
  } else {
    projects = list_project_rows(pool);
  }
  auto limit = std::clamp<std::uint64_t>(args.limit.value_or(default_items), 1, max_items);

  std::vector<OpenItem> taken;
  for (const auto& project : projects) {
    auto versions = load_current_project_versions(pool, project.id);
    if (versions.empty()) continue;
    auto marks = load_item_overrides(pool, project.id);
    // Marks are applied before the open test, so the user's mark decides whether an item is
    // listed.
    for (const auto& item : apply_item_marks(versions.back().items, marks)) {
      if (is_open_item(item)) taken.push_back({open_item_sort_text(item), open_item_json(project, item, marks)});
    }
  }
  // Items with equal keys stay in project order, then in item order.
  std::stable_sort(taken.begin(), taken.end(), [](const OpenItem& a, const OpenItem& b) { return a.sort_text < b.sort_text; });

  Json items = Json::array();
  // The cut comes after the sort over all projects, so the oldest items are kept. Moving the
  // objects out leaves the size of `taken` as it was: 350 open items with a limit of 300 give 300
  // entries and a total of 350.
  for (std::size_t i = 0; i < taken.size() && i < limit; ++i) items.push_back(std::move(taken[i].object));
  Json answer{{"items", std::move(items)}, {"total", taken.size()}};
  if (taken.size() > limit)
    answer["_note"] =
        answer_text("openItems.cut", {{"total", std::to_string(taken.size())}, {"limit", std::to_string(limit)}});
  return answer;
}

}  // namespace tovrinax::mcp
