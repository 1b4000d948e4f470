#include "meeting_search/ranked_query.hpp"

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/date_inference.hpp"
#include "meeting_search/index_scoring.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace tovrinax::meeting_search {
namespace {

constexpr std::size_t snippet_chars = 120;

std::vector<std::string> read_segment_ids(const std::optional<std::string>& column) {
  if (!column) return {};
  auto value = nlohmann::json::parse(*column, nullptr, false);
  if (!value.is_array()) return {};
  std::vector<std::string> ids;
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    ids.push_back(element.get<std::string>());
  }
  return ids;
}

}  // namespace

SearchHit search_row_to_hit(const database::Statement& row) {
  SearchHit hit;
  hit.chunk_id = row.get<std::int64_t>(0);
  // Texts as the index copied them from the library: a title or line damaged there (bytes that
  // are no UTF-8) is shown with replacement characters instead of failing the whole answer.
  hit.meeting_id = utf8_lossy(row.text_view(1));
  hit.meeting_title = utf8_lossy(row.text_view(2));
  hit.meeting_date = utf8_lossy(row.text_view(3));
  hit.kind = row.get<std::string>(4);
  hit.seq = row.get<std::int64_t>(5);
  hit.text = utf8_lossy(row.text_view(6));
  hit.start_time = row.get<std::optional<double>>(7);
  hit.end_time = row.get<std::optional<double>>(8);
  hit.segment_ids = read_segment_ids(row.get<std::optional<std::string>>(9));
  hit.segment_spans = read_segment_spans(row.get<std::optional<std::string>>(10));
  return hit;
}

void describe_hit(SearchHit& hit, const std::vector<std::string>& terms) {
  auto snippet = cut_snippet(hit.text, terms, snippet_chars);
  hit.snippet = std::move(snippet.text);
  hit.snippet_marks = std::move(snippet.marks);
  hit.match_start = hit.match_end = std::nullopt;
  if (hit.kind != "transcript") return;
  hit.match_start = hit.start_time;
  hit.match_end = hit.end_time;
  auto found = find_terms(hit.text, terms);
  if (found.empty() || hit.segment_spans.empty()) return;
  // The line of a character: the last one that starts at or before it.
  auto line_of = [&](std::size_t at) {
    auto next = std::upper_bound(hit.segment_spans.begin(), hit.segment_spans.end(), at,
                                 [](std::size_t value, const SegmentSpan& span) { return value < span.first_char; });
    return next == hit.segment_spans.begin() ? hit.segment_spans.begin() : std::prev(next);
  };
  const auto& first = *line_of(found.front().from);
  const auto& last = *line_of(found.back().from);
  if (auto start = first.start ? first.start : first.end) hit.match_start = start;
  if (auto end = last.end ? last.end : last.start) hit.match_end = end;
}

void describe_opening(SearchHit& hit) {
  auto snippet = cut_snippet(hit.text, {}, snippet_chars);
  hit.snippet = std::move(snippet.text);
  hit.snippet_marks.clear();
  hit.match_start = hit.kind == "transcript" ? hit.start_time : std::nullopt;
  hit.match_end = hit.kind == "transcript" ? hit.end_time : std::nullopt;
}

std::size_t effective_limit(const SearchFilters& filters) {
  auto limit = filters.limit.value_or(20);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 100));
}

std::vector<std::string> kind_filter_sql(const std::vector<std::string>& kinds) {
  std::vector<std::string> quoted;
  for (const auto& kind : kinds) {
    if (kind == "notes" || kind == "summary" || kind == "transcript" || kind == "live_notes")
      quoted.push_back("'" + kind + "'");
  }
  return quoted;
}

double term_coverage(const std::vector<std::string>& terms, const std::string& text) {
  auto tokens = split_tokens(analyze_search_text(text));
  std::set<std::string> words(tokens.begin(), tokens.end());
  std::size_t found = 0;
  for (const auto& term : terms) found += words.contains(term) ? 1 : 0;
  return static_cast<double>(found) / static_cast<double>(std::max<std::size_t>(terms.size(), 1));
}

std::optional<DateRange> inferred_date_range(std::string_view question, const SearchFilters& filters, Date today) {
  auto given = [](const std::optional<std::string>& bound) { return bound && !is_blank(*bound); };
  if (!filters.infer_dates.value_or(true) || given(filters.date_from) || given(filters.date_to)) return std::nullopt;
  return infer_date_range(question, today);
}

void append_date_conditions(const SearchFilters& filters, std::string& sql, std::vector<std::string>& values) {
  if (auto lower = filters.date_from ? sql_date_bound(*filters.date_from) : std::nullopt) {
    sql += " AND datetime(m.created_at) >= datetime(?)";
    values.push_back(*lower);
  }
  if (auto upper = filters.date_to ? sql_date_bound(*filters.date_to) : std::nullopt) {
    sql += " AND datetime(m.created_at) < datetime(?)";
    values.push_back(*upper);
  }
}

namespace {

// " AND c.kind IN ('summary',…)" for the usable kinds of the filters; empty without any.
std::string kind_condition(const SearchFilters& filters) {
  if (!filters.kinds || filters.kinds->empty()) return {};
  std::string list;
  for (const auto& kind : kind_filter_sql(*filters.kinds)) list += (list.empty() ? "" : ",") + kind;
  return list.empty() ? std::string() : " AND c.kind IN (" + list + ")";
}

std::vector<std::string> meeting_ids_of(const SearchFilters& filters) {
  std::vector<std::string> ids;
  for (const auto& id : filters.meeting_ids)
    if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  return ids;
}

bool has_column(database::Connection& connection, std::string_view table, std::string_view column) {
  auto columns = connection.query(fmt::format("SELECT name FROM pragma_table_info('{}')", table));
  while (columns.step())
    if (columns.text_view(0) == column) return true;
  return false;
}

bool has_table(database::Connection& connection, std::string_view name) {
  auto row = connection.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", name);
  return row.step();
}

struct RankedRow {
  SearchHit hit;
  double rank = 0;
};

// What both ways end with: the rows in bm25 order rescored by the share of the terms each holds,
// best first, cut to the limit, each described for the pages.
std::vector<SearchHit> finish_hits(std::vector<RankedRow> rows, const std::vector<std::string>& terms, std::size_t limit) {
  std::vector<SearchHit> hits;
  for (auto& row : rows) {
    row.hit.score = (term_coverage(terms, row.hit.text + " " + row.hit.meeting_title) + 1.0) * -row.rank;
    hits.push_back(std::move(row.hit));
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  for (auto& hit : hits) describe_hit(hit, terms);
  return hits;
}

// Every matching chunk scored by SQLite itself: the whole index is read for a common word. Used
// where the bounded search cannot tell its candidates hold the best chunks within the filters.
std::vector<RankedRow> full_ranked_rows(database::Connection& connection, const std::string& match,
                                        const SearchFilters& filters, std::size_t window) {
  std::string sql = "SELECT " + hit_columns(connection) +
                    ", bm25(search_fts, 1.0, 0.3) AS rank FROM search_fts "
                    "JOIN search_chunks c ON c.id = search_fts.rowid JOIN meetings m ON m.id = c.meeting_id "
                    "WHERE search_fts MATCH ?";
  std::vector<std::string> values{match};
  append_filter_conditions(filters, sql, values);
  sql += kind_condition(filters);
  sql += " ORDER BY rank LIMIT ?";
  auto statement = connection.prepare(sql);
  int index = 0;
  for (const auto& value : values) statement.bind(++index, value);
  statement.bind(++index, static_cast<std::int64_t>(window));
  std::vector<RankedRow> rows;
  while (statement.step()) rows.push_back({search_row_to_hit(statement), statement.get<double>(11)});
  return rows;
}

std::vector<std::int64_t> read_ids(database::Statement& statement) {
  std::vector<std::int64_t> ids;
  while (statement.step()) ids.push_back(statement.get<std::int64_t>(0));
  return ids;
}

// The chunks the filters name when they are few: those of the filters' meetings, within their
// dates and kinds.
std::optional<std::vector<std::int64_t>> filter_scope(database::Connection& connection, const SearchFilters& filters,
                                                      const RankedSearchTuning& tuning) {
  auto ids = meeting_ids_of(filters);
  std::string dates;
  std::vector<std::string> date_values;
  append_date_conditions(filters, dates, date_values);
  if (ids.empty() && dates.empty()) return std::nullopt;
  if (ids.size() > tuning.scope_meetings) return std::nullopt;

  std::vector<std::string> meetings;
  if (dates.empty()) {
    meetings = ids;
  } else {
    std::string sql = "SELECT m.id FROM meetings m WHERE 1 = 1" + dates;
    if (!ids.empty()) {
      std::string marks;
      for (std::size_t i = 0; i < ids.size(); ++i) marks += i ? ",?" : "?";
      sql += " AND m.id IN (" + marks + ")";
    }
    sql += " LIMIT ?";
    auto statement = connection.prepare(sql);
    int index = 0;
    for (const auto& value : date_values) statement.bind(++index, value);
    for (const auto& id : ids) statement.bind(++index, id);
    statement.bind(++index, static_cast<std::int64_t>(tuning.scope_meetings + 1));
    while (statement.step()) meetings.push_back(statement.get<std::string>(0));
    if (meetings.size() > tuning.scope_meetings) return std::nullopt;
  }

  std::vector<std::int64_t> chunks;
  auto statement = connection.prepare("SELECT c.id FROM search_chunks c WHERE c.meeting_id = ?" + kind_condition(filters));
  for (const auto& meeting : meetings) {
    statement.reset();
    statement.bind(1, meeting);
    for (auto id : read_ids(statement)) chunks.push_back(id);
    if (chunks.size() > tuning.scope_chunks) return std::nullopt;
  }
  return chunks;
}

struct TermList {
  std::int64_t chunks = 0;         // chunks that held the term when the list was made
  std::int64_t built_through = 0;  // the last chunk id the list looked at
  std::vector<std::int64_t> best;
  double floor = 0;  // the least impact in the list: no chunk left out had more
};

std::optional<TermList> read_term_list(database::Connection& connection, const std::string& key) {
  auto head = connection.query("SELECT chunks, built_through FROM search_term_lists WHERE term = ?", key);
  if (!head.step()) return std::nullopt;
  TermList list{head.get<std::int64_t>(0), head.get<std::int64_t>(1), {}, 0};
  auto best = connection.query("SELECT chunk_id, impact FROM search_term_top WHERE term = ? ORDER BY impact", key);
  while (best.step()) {
    if (list.best.empty()) list.floor = best.get<double>(1);
    list.best.push_back(best.get<std::int64_t>(0));
  }
  return list;
}

// Newest first.
std::vector<std::int64_t> postings(database::Connection& connection, const std::string& quoted,
                                   std::optional<std::int64_t> after, std::size_t at_most) {
  auto statement =
      after ? connection.query("SELECT rowid FROM search_fts WHERE search_fts MATCH ? AND rowid > ? ORDER BY rowid DESC LIMIT ?",
                               quoted, *after, static_cast<std::int64_t>(at_most))
            : connection.query("SELECT rowid FROM search_fts WHERE search_fts MATCH ? ORDER BY rowid DESC LIMIT ?", quoted,
                               static_cast<std::int64_t>(at_most));
  return read_ids(statement);
}

std::int64_t count_postings(database::Connection& connection, const std::string& quoted, std::size_t at_most) {
  auto row = connection.query("SELECT count(*) FROM (SELECT 1 FROM search_fts WHERE search_fts MATCH ? LIMIT ?)", quoted,
                              static_cast<std::int64_t>(at_most));
  row.step();
  return row.get<std::int64_t>(0);
}

bool has_filters(const SearchFilters& filters) {
  std::string dates;
  std::vector<std::string> values;
  append_date_conditions(filters, dates, values);
  return !dates.empty() || !meeting_ids_of(filters).empty() || !kind_condition(filters).empty();
}

// The bounded search: the candidates scored here, their rows read best first within the filters
// until the window is full. A chunk left out of the candidates holds no rare term, and each
// common term only as much as its list's least (a bound that a term whose newest chunks are not
// all candidates, or that has no list, lifts). Within filters the rows must be provably the best:
// none when the window does not stand above that bound, and every matching chunk is read instead.
std::optional<std::vector<RankedRow>> bounded_ranked_rows(database::Connection& connection,
                                                          const std::vector<std::string>& terms,
                                                          const SearchFilters& filters, std::size_t window,
                                                          const RankedSearchTuning& tuning) {
  auto totals = read_index_totals(connection);
  if (!totals) return std::vector<RankedRow>{};
  IndexTokenizer tokenizer(connection);
  bool lists = has_table(connection, "search_term_lists") && has_table(connection, "search_term_top");
  auto scope = filter_scope(connection, filters, tuning);

  std::vector<std::vector<std::string>> phrases;
  std::vector<std::int64_t> chunks_with;
  std::vector<std::optional<double>> floors;  // per term: none when all its chunks are candidates
  bool unbounded = false;
  std::unordered_set<std::int64_t> candidates;
  auto add = [&](const std::vector<std::int64_t>& ids, std::size_t at_most) {
    if (scope) return;
    for (std::size_t i = 0; i < ids.size() && i < at_most; ++i) candidates.insert(ids[i]);
  };
  for (const auto& term : terms) {
    if (term.empty()) continue;
    auto quoted = *join_terms_or({term});
    phrases.push_back(tokenizer.keys(term));
    floors.emplace_back();
    auto newest = postings(connection, quoted, std::nullopt, tuning.rare_postings + 1);
    if (newest.size() <= tuning.rare_postings) {
      chunks_with.push_back(static_cast<std::int64_t>(newest.size()));
      add(newest, newest.size());
      continue;
    }
    auto list = lists && phrases.back().size() == 1 ? read_term_list(connection, phrases.back().front()) : std::nullopt;
    if (list) {
      auto since = postings(connection, quoted, list->built_through, tuning.counted_postings);
      chunks_with.push_back(list->chunks + static_cast<std::int64_t>(since.size()));
      add(list->best, list->best.size());
      add(since, tuning.newest_postings);
      floors.back() = list->floor;
      unbounded = unbounded || since.size() > tuning.newest_postings;
    } else {
      chunks_with.push_back(count_postings(connection, quoted, tuning.counted_postings));
      add(newest, tuning.newest_postings);
      unbounded = true;
    }
  }
  if (scope) candidates.insert(scope->begin(), scope->end());

  Bm25Scorer scorer(std::move(phrases), chunks_with, *totals);
  // The most a chunk left out could score; the lists' impacts were weighed against the index's
  // length when they were made, so a little is added for the index's growth since.
  double left_out = 0;
  for (std::size_t i = 0; i < floors.size(); ++i)
    if (floors[i]) left_out += scorer.idf(i) * *floors[i] * 1.01;
  bool bounded = scope || !unbounded;

  struct Scored {
    std::int64_t id;
    double rank;
  };
  std::vector<Scored> scored;
  {
    auto content = connection.prepare("SELECT body, title FROM search_fts WHERE rowid = ?");
    std::vector<std::string> body, title;
    for (auto id : candidates) {
      content.reset();
      content.bind(1, id);
      if (!content.step()) continue;  // gone since its term list was made
      body.clear();
      title.clear();
      tokenizer.keys(content.text_view(0), body);
      tokenizer.keys(content.text_view(1), title);
      if (auto score = scorer.score(body, title); score.matched) scored.push_back({id, score.rank});
    }
  }
  std::sort(scored.begin(), scored.end(),
            [](const Scored& a, const Scored& b) { return a.rank != b.rank ? a.rank < b.rank : a.id < b.id; });

  std::string sql = "SELECT " + hit_columns(connection) +
                    " FROM search_chunks c JOIN meetings m ON m.id = c.meeting_id WHERE c.id = ?";
  std::vector<std::string> values;
  append_filter_conditions(filters, sql, values);
  sql += kind_condition(filters);
  auto row = connection.prepare(sql);
  std::vector<RankedRow> rows;
  for (const auto& candidate : scored) {
    if (rows.size() == window) break;
    row.reset();
    row.bind(1, candidate.id);
    int index = 1;
    for (const auto& value : values) row.bind(++index, value);
    if (row.step()) rows.push_back({search_row_to_hit(row), candidate.rank});
  }
  bool proven = scope || (bounded && (left_out == 0 || (rows.size() == window && -rows.back().rank > left_out)));
  if (!proven && has_filters(filters)) return std::nullopt;
  return rows;
}

}  // namespace

void append_meeting_condition(const SearchFilters& filters, std::string_view column, std::string& sql,
                              std::vector<std::string>& values) {
  std::string marks;
  for (const auto& id : filters.meeting_ids) {
    if (id.empty()) continue;
    marks += marks.empty() ? "?" : ",?";
    values.push_back(id);
  }
  if (!marks.empty()) sql += fmt::format(" AND {} IN ({})", column, marks);
}

void append_filter_conditions(const SearchFilters& filters, std::string& sql, std::vector<std::string>& values) {
  append_date_conditions(filters, sql, values);
  append_meeting_condition(filters, "c.meeting_id", sql, values);
}

std::string hit_columns(database::Connection& connection) {
  return std::string("c.id, c.meeting_id, m.title, m.created_at, c.kind, c.seq, c.text, c.start_time, c.end_time, "
                     "c.segment_ids, ") +
         (has_column(connection, "search_chunks", "segment_spans") ? "c.segment_spans" : "NULL");
}

std::expected<std::vector<SearchHit>, std::string> run_ranked_chunk_query(database::ConnectionPool& pool,
                                                                         const std::vector<std::string>& terms,
                                                                         const SearchFilters& filters,
                                                                         const RankedSearchTuning& tuning) {
  auto match = join_terms_or(terms);
  if (!match) return std::vector<SearchHit>{};
  auto limit = effective_limit(filters);
  // The rows are read in bm25 order four times as far as the limit, so that the rescoring by the
  // share of terms can bring a chunk forward from further down.
  auto window = limit * 4;
  try {
    auto connection = pool.acquire();
    auto rows = bounded_ranked_rows(*connection, terms, filters, window, tuning);
    if (!rows) rows = full_ranked_rows(*connection, *match, filters, window);
    return finish_hits(std::move(*rows), terms, limit);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tovrinax::meeting_search
