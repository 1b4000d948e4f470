/*
 * Finds extra context for a live task in the session's project, by two separate paths that both
 * yield SourceRef lists. One path reads the project's meeting ids, leaves out the running meeting,
 * searches the rest and thins the hits by score. The other loads the project's summary versions,
 * lays the user's marks over the items of the last one and turns the open items into excerpts.
 * Errors end here: the search path logs them, the summary path drops them, and the caller sees an
 * empty list.
 */
#include "copilot/past_meetings.hpp"

#include "copilot/session.hpp"
#include "copilot/text.hpp"
#include "core/log.hpp"
#include "database/database.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/index.hpp"
#include "projects/project_store.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tovrinax::copilot {

namespace {

constexpr std::size_t project_excerpt_limit = 15;

std::expected<std::vector<std::string>, std::string> project_meeting_ids(database::ConnectionPool& pool,
                                                                         const std::string& project_id) {
  // Database failures arrive as exceptions and leave as the error text, so the caller can tell a
  // failed read from a project with no meetings.
  try {
    auto connection = pool.acquire();
    auto row = connection->query("SELECT meeting_id FROM project_meetings WHERE project_id = ?", project_id);
    std::vector<std::string> ids;
    while (row.step()) ids.push_back(row.get<std::string>(0));
    return ids;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

std::vector<meeting_search::SearchHit> filter_past_meeting_hits(std::vector<meeting_search::SearchHit> hits,
                                                                const std::optional<std::string>& current_meeting,
                                                                std::size_t limit) {
  std::erase_if(hits, [&](const meeting_search::SearchHit& hit) {
    // Written as !(score > 0) so that a NaN score is dropped too; it would break the ordering that
    // max_element relies on.
    return (current_meeting && hit.meeting_id == *current_meeting) || !(hit.score > 0);
  });
  if (!hits.empty()) {
    // The cut is relative to the best remaining hit: with scores 2.0, 0.7 and 0.5 it lies at 0.6,
    // so the first two stay. The best hit itself survives because its score is positive.
    auto best = std::max_element(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.score < b.score; })
                    ->score;
    std::erase_if(hits, [&](const meeting_search::SearchHit& hit) { return hit.score < 0.3 * best; });
  }
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

SourceRef hit_to_source_ref(const meeting_search::SearchHit& hit) {
  // Trimming comes first so that leading blanks do not use up the 500.
  return SourceRef{hit.meeting_id, hit.meeting_title, hit.meeting_date, hit.kind, hit.start_time,
                   truncate_with_ellipsis(trim_text(hit.text), 500)};
}

SourceRef project_item_excerpt(const projects::Item& item, std::string_view project_name) {
  return SourceRef{item.origin_meeting_id, fmt::format("專案「{}」", project_name), item.origin_meeting_date, "project",
                   std::nullopt, fmt::format("{}：{}", item_kind_label(item.kind), item.text)};
}

std::vector<SourceRef> search_copilot_past_meetings(database::ConnectionPool* pool, const PastMeetingSearch& search) {
  const auto& current_meeting = search.current_meeting;
  const auto& project_id = search.project_id;
  const std::size_t limit = search.limit;
  if (!project_id || !pool) return {};
  auto ids = project_meeting_ids(*pool, *project_id);
  if (!ids) {
    LOG_WARN(log_target, "Live copilot: reading project meetings failed: {}", format_task_error(ids.error()));
    return {};
  }
  if (current_meeting) std::erase(*ids, *current_meeting);
  // The project may hold only the running meeting; stopping here keeps an empty id list from
  // reaching the search.
  if (ids->empty()) return {};
  meeting_search::SearchFilters filters;
  filters.meeting_ids = std::move(*ids);
  // Two spare hits make up for some that the filter drops: a limit of 5 asks for 7. The result can
  // still be shorter than the limit.
  filters.limit = limit + 2;
  auto hits = meeting_search::search_meeting_chunks(*pool, search.query, filters);
  if (!hits) {
    LOG_WARN(log_target, "Live copilot: past-meeting search failed: {}", format_task_error(hits.error()));
    return {};
  }
  std::vector<SourceRef> out;
  for (const auto& hit : filter_past_meeting_hits(std::move(*hits), current_meeting, limit))
    out.push_back(hit_to_source_ref(hit));
  return out;
}

std::vector<SourceRef> project_summary_excerpts(database::ConnectionPool* pool, const std::string& project_id) {
  if (!pool) return {};
  // A project that cannot be read gives no excerpts; the failures' texts are not used.
  constexpr auto unused = InterfaceLanguage::en;
  auto project = projects::load_project(unused, *pool, project_id);
  // Two different cases: the load failed, or it worked and found no such project.
  if (!project || !*project) return {};
  auto versions = projects::list_current_project_versions(unused, *pool, project_id);
  auto marks = projects::load_project_item_overrides(unused, *pool, project_id);
  if (!versions || versions->empty() || !marks) return {};
  std::vector<SourceRef> out;
  for (const auto& item : projects::apply_item_overrides(versions->back().items, *marks)) {
    // Tested after the marks are applied, so an item the user marked as resolved is left out as
    // well. Skipped items do not count towards the limit.
    if (item.status == ItemStatus::resolved) continue;
    out.push_back(project_item_excerpt(item, (*project)->name));
    if (out.size() == project_excerpt_limit) break;
  }
  return out;
}

}  // namespace tovrinax::copilot
