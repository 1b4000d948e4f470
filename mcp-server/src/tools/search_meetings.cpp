// search_meetings: ranked excerpts for a free-text query, narrowed to a project, to meetings or to
// dates, with a date range inferred from words such as "last week" (dropped again when it finds nothing).
#include "meeting_search/text_analysis.hpp"
#include "projects/projects.hpp"
#include "records/text_basics.hpp"
#include "search/search.hpp"
#include "server/texts.hpp"
#include "tools/dates.hpp"
#include "tools/tools.hpp"

#include <algorithm>
#include <cmath>

namespace tovrinax::mcp {
namespace ms = meeting_search;

namespace {

constexpr std::uint64_t default_limit = 10;
constexpr std::uint64_t max_limit = 50;


// Absent and whitespace-only text count alike, so a date made of spaces does not pass for a given
// bound.
bool is_blank(const std::optional<std::string>& text) { return !text || trim_whitespace(*text).empty(); }

}  // namespace

// One bound is enough: with just a start date set, search_meetings reads no range out of the
// query.
bool search_args_have_dates(const SearchFilters& filters) {
  return !is_blank(filters.date_from) || !is_blank(filters.date_to);
}

Json search_hit_json(const SearchHit& hit) {
  // Keeps three decimals: 0.81267 becomes 812.67, rounds to 813 and is sent as 0.813. A NaN or
  // infinite score passes through here and is turned into null below.
  double rounded = std::round(hit.score * 1000) / 1000;
  // The moment the words were said: the start of the line that holds them, not of its chunk.
  auto start = hit.match_start ? hit.match_start : hit.start_time;
  // The end falls back independently of the start, so a match with a known start but no end is
  // paired with the chunk's end.
  auto end = hit.match_end ? hit.match_end : hit.end_time;
  bool timed = start.has_value();
  // JSON has no NaN or infinity, so such a value is sent as null, just like an absent one.
  auto seconds = [](const std::optional<double>& value) {
    return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
  };
  return Json{{"endSeconds", seconds(end)},
              {"kind", hit.kind},
              {"meetingDate", format_stored_time(hit.meeting_date)},
              {"meetingId", hit.meeting_id},
              {"meetingTitle", hit.meeting_title},
              {"score", std::isfinite(rounded) ? Json(rounded) : Json(nullptr)},
              {"snippet", hit.snippet},
              {"startSeconds", seconds(start)},
              {"time", timed ? Json(format_clock_time(*start)) : Json(nullptr)}};
}

// Settles which meetings may be searched, runs the index search once or twice, then builds the
// answer. Bad input throws a ToolError, while finding nothing is an ordinary answer with a note.
Json search_meetings(ToolContext& context, const SearchArgs& args) {
  if (trim_whitespace(args.query).empty()) throw ToolError(answer_text("search.noQuery"));
  auto& pool = context.pool;

  std::vector<std::string> meeting_ids;
  // Blank ids are dropped, so a list holding nothing else counts the same as no list at all.
  for (const auto& id : args.meeting_ids) {
    auto trimmed = trim_whitespace(id);
    if (!trimmed.empty()) meeting_ids.emplace_back(trimmed);
  }

  if (args.project_id && !args.project_id->empty()) {
    load_project_mcp(pool, *args.project_id);
    std::vector<std::string> project_meetings;
    // Without this table the list stays empty and the call ends in the projectEmpty answer below
    // instead of a failed query.
    if (table_exists(pool, "project_meetings")) {
      auto connection = pool.acquire();
      auto rows = connection->query("SELECT meeting_id FROM project_meetings WHERE project_id = ?", *args.project_id);
      while (rows.step()) project_meetings.push_back(rows.get<std::string>(0));
    }
    if (meeting_ids.empty()) {
      meeting_ids = std::move(project_meetings);
    } else {
      // Both restrictions must hold: ids a and b with project meetings b and c leave b.
      std::erase_if(meeting_ids, [&](const std::string& id) {
        return std::find(project_meetings.begin(), project_meetings.end(), id) == project_meetings.end();
      });
    }
    // Must return here: a call with neither project nor ids also reaches the search with an empty
    // list, so going on would lose the project restriction.
    if (meeting_ids.empty())
      return Json{{"_note", answer_text("search.projectEmpty")}, {"hits", Json::array()}, {"query", args.query}};
  }

  // The result has two layers: the outer one fails with the text to show for an unreadable date,
  // the inner one is empty when there is no bound.
  auto from = date_from_bound(args.date_from);
  if (!from) throw ToolError(from.error());
  auto to = date_to_bound(args.date_to);
  if (!to) throw ToolError(to.error());

  SearchFilters filters;
  // An absent limit gives 10, 0 is raised to 1 and 200 is cut to 50.
  filters.limit = std::clamp<std::uint64_t>(args.limit.value_or(default_limit), 1, max_limit);
  filters.meeting_ids = std::move(meeting_ids);
  filters.date_from = *from;
  filters.date_to = *to;
  filters.kinds = args.kinds;
  filters.infer_dates = args.infer_dates;

  auto terms = ms::extract_query_terms(args.query);
  const auto phrases = ms::number_phrases(args.query);
  std::optional<DateRange> range;
  // An absent infer_dates is not equal to false, so inferring is on unless the caller turns it
  // off.
  if (args.infer_dates != false && !search_args_have_dates(filters)) range = ms::infer_date_range(args.query, context.today);

  SearchOutcome outcome;
  if (!range) {
    outcome = search_meeting_index(pool, terms, filters, phrases);
  } else {
    // A copy, because the search without the range needs the filters as they were.
    auto narrowed = filters;
    narrowed.date_from = ms::format_rfc3339_utc(range->start);
    narrowed.date_to = ms::format_rfc3339_utc(range->end);
    outcome = search_meeting_index(pool, terms, narrowed, phrases);
    if (outcome.hits.empty()) {
      outcome = search_meeting_index(pool, terms, filters, phrases);
      outcome.date_range_relaxed = true;
    }
    // Set after both searches, since each assigns a whole new outcome; a relaxed range is still
    // reported, marked as such.
    outcome.date_range = range;
  }

  Json hits = Json::array();
  for (const auto& hit : outcome.hits) hits.push_back(search_hit_json(hit));
  Json answer{{"query", args.query}, {"terms", outcome.terms}, {"hits", std::move(hits)}};
  if (outcome.date_range) {
    answer["dateRange"] = Json{{"from", outcome.date_range->from_date},
                               {"label", outcome.date_range->label},
                               {"relaxed", outcome.date_range_relaxed},
                               {"to", outcome.date_range->to_date}};
    if (outcome.date_range_relaxed)
      answer["_note"] = answer_text("search.rangeRelaxed", {{"range", outcome.date_range->label}});
  }
  auto pending = Json{{"searchedLive", outcome.searched_live}, {"notSearched", outcome.not_searched}};
  // indexPending is left out when the index was used and both counts are zero.
  if (!outcome.used_index) {
    pending["note"] = answer_text("search.noIndex");
    answer["indexPending"] = std::move(pending);
  } else if (outcome.searched_live > 0 || outcome.not_searched > 0) {
    pending["note"] = answer_text("search.stale");
    answer["indexPending"] = std::move(pending);
  }
  // A note about the dropped range is kept even if the wider search found nothing either.
  if (outcome.hits.empty() && !answer.contains("_note")) answer["_note"] = answer_text("search.noHits");
  return answer;
}

}  // namespace tovrinax::mcp
