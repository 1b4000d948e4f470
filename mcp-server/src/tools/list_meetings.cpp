// list_meetings: a page of meetings, newest first, with the total that match.
#include "meeting_search/unicode_text.hpp"
#include "records/meeting_length.hpp"
#include "records/text_basics.hpp"
#include "server/json_text.hpp"
#include "server/texts.hpp"
#include "tools/dates.hpp"
#include "tools/tools.hpp"

#include <algorithm>

namespace tovrinax::mcp {
namespace ms = meeting_search;

Json list_meetings(ToolContext& context, const ListMeetingsArgs& args) {
  auto from = date_from_bound(args.date_from);
  if (!from) throw ToolError(from.error());
  auto to = date_to_bound(args.date_to);
  if (!to) throw ToolError(to.error());

  auto& pool = context.pool;
  bool project_tables = table_exists(pool, "project_meetings") && table_exists(pool, "projects");

  std::vector<std::string> conditions{meetings_deleted_filter(pool)};
  std::vector<std::string> values;
  if (*from) {
    conditions.push_back("datetime(m.created_at) >= datetime(?)");
    values.push_back(format_sql_time(**from));
  }
  if (*to) {
    conditions.push_back("datetime(m.created_at) < datetime(?)");
    values.push_back(format_sql_time(**to));
  }
  // The meetings the count and the page walk: a project's from its own rows (the planner, without
  // statistics, would otherwise walk the whole library in list order looking for them), the
  // meetings in no project through a join, and otherwise the meetings alone, as a meeting is in
  // at most one project and the join changes neither the count nor the order.
  std::string walked = "meetings m";
  if (args.project_id && !args.project_id->empty()) {
    if (!project_tables) throw ToolError(answer_text("projects.unsupported"));
    walked = "project_meetings pm CROSS JOIN meetings m ON m.id = pm.meeting_id";
    conditions.push_back("pm.project_id = ?");
    values.push_back(*args.project_id);
  } else if (args.unassigned == true && project_tables) {
    walked = "meetings m LEFT JOIN project_meetings pm ON pm.meeting_id = m.id";
    conditions.push_back("pm.project_id IS NULL");
  }
  auto where_clause = [&] {
    std::string where = "WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) where += (i ? " AND " : "") + conditions[i];
    return where;
  };
  auto title = args.title_contains ? trim_whitespace(*args.title_contains) : std::string_view();
  if (!title.empty()) {
    // Titles compared as the library page's filter compares them: letter case and accents aside
    // ("reunion" finds "Réunion", "STRASSE" "Straße"), a letter typed with its accents apart as
    // the letter typed whole. The meetings that match are named by id to the count and the page.
    auto key = ms::search_key_text(title);
    auto titles = pool.acquire();
    auto rows = titles->prepare("SELECT m.id, m.title FROM " + walked + " " + where_clause());
    int index = 0;
    for (const auto& value : values) rows.bind(++index, value);
    Json matching = Json::array();
    while (rows.step()) {
      auto text = rows.get<std::optional<std::string>>(1);
      if (text && ms::search_key_text(*text).find(key) != std::string::npos) matching.push_back(rows.get<std::string>(0));
    }
    conditions.push_back("m.id IN (SELECT value FROM json_each(?))");
    values.push_back(write_compact(matching));
  }
  const std::string where = where_clause();
  std::string join = project_tables ? "LEFT JOIN project_meetings pm ON pm.meeting_id = m.id "
                                      "LEFT JOIN projects p ON p.id = pm.project_id"
                                    : "";
  std::string project_columns = project_tables ? "pm.project_id, p.name" : "NULL, NULL";

  auto limit = std::clamp<std::int64_t>(args.limit.value_or(20), 1, 100);
  auto offset = std::max<std::int64_t>(args.offset.value_or(0), 0);

  auto connection = pool.acquire();
  std::int64_t total = 0;
  {
    // Without a filter, the meetings outside the trash are every meeting less those in it: SQLite
    // counts a whole table from its pages' entry counts, several times faster than it steps
    // through the rows of a condition, and the trash is small.
    const bool unfiltered = conditions.size() == 1;
    const bool trash = conditions[0] != "1=1";  // the deletion filter reads a trash column
    const std::string counted =
        !unfiltered ? "SELECT COUNT(*) FROM " + walked + " " + where
        : trash     ? "SELECT (SELECT COUNT(*) FROM meetings) - (SELECT COUNT(*) FROM meetings WHERE deleted_at IS NOT NULL)"
                    : "SELECT COUNT(*) FROM meetings";
    auto count = connection->prepare(counted);
    int index = 0;
    for (const auto& value : values) count.bind(++index, value);
    if (count.step()) total = count.get<std::int64_t>(0);
  }

  // The page is found first, in list order (which the program's index of undeleted meetings by
  // creation time serves), and only its meetings are looked up further: the summary, the lines'
  // count and the last line's end of every meeting would otherwise be read before the sort.
  const std::string order = " ORDER BY m.created_at DESC, m.id DESC";
  auto list = connection->prepare(
      "SELECT m.id, m.title, m.created_at, " + project_columns +
      ", (SELECT lower(sp.status) FROM summary_processes sp WHERE sp.meeting_id = m.id)"
      ", (SELECT COUNT(*) FROM transcripts t WHERE t.meeting_id = m.id)"
      ", (SELECT MAX(" + std::string(transcripts_have_times(pool) ? "t.audio_end_time" : "NULL") +
      ") FROM transcripts t WHERE t.meeting_id = m.id), " +
      meetings_folder_column(pool) + " FROM (SELECT m.id AS id FROM " + walked + " " + where + order +
      " LIMIT ? OFFSET ?) page JOIN meetings m ON m.id = page.id " + join + order);
  int index = 0;
  for (const auto& value : values) list.bind(++index, value);
  list.bind(++index, limit);
  list.bind(++index, offset);

  Json meetings = Json::array();
  while (list.step()) {
    auto created_at = list.get<std::string>(2);
    auto project_id = list.get<std::optional<std::string>>(3);
    auto status = list.get<std::optional<std::string>>(5);
    std::optional<std::filesystem::path> folder;
    if (auto path = list.get<std::optional<std::string>>(8)) folder = *path;
    auto length = meeting_length_seconds(folder, list.get<std::optional<double>>(7));
    Json project = nullptr;
    if (project_id) project = Json{{"id", *project_id}, {"name", nullable(list.get<std::optional<std::string>>(4))}};
    meetings.push_back(Json{{"id", list.get<std::string>(0)},
                            {"title", list.get<std::string>(1)},
                            {"createdAt", created_at},
                            {"date", format_stored_time(created_at)},
                            {"project", std::move(project)},
                            {"hasSummary", status == "completed"},
                            {"summaryStatus", nullable(status)},
                            {"segments", list.get<std::int64_t>(6)},
                            {"length", length ? Json(format_clock_time(*length)) : Json(nullptr)}});
  }

  auto returned = static_cast<std::int64_t>(meetings.size());
  Json answer{{"meetings", std::move(meetings)}, {"offset", offset}, {"returned", returned}, {"total", total}};
  if (offset + returned < total) answer["nextOffset"] = offset + returned;
  return answer;
}

}  // namespace tovrinax::mcp
