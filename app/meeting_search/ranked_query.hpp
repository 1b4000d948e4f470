// The ranked full-text query over the search index (tables search_chunks and search_fts): one
// FTS5 query in bm25 order, rescored by how many of the query terms each chunk holds.
#pragma once

#include "meeting_search/date_inference.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
class Statement;
}  // namespace tovrinax::database

namespace tovrinax::meeting_search {

struct SearchFilters {
  std::optional<std::string> date_from;  // inclusive; RFC 3339 or a plain date
  std::optional<std::string> date_to;    // exclusive
  std::vector<std::string> meeting_ids;  // empty texts are skipped; none means all meetings
  std::optional<std::vector<std::string>> kinds;
  std::optional<std::uint64_t> limit;  // 20 when absent, within 1 to 100
  std::optional<bool> infer_dates;
};

struct SearchHit {
  std::int64_t chunk_id = 0;
  std::string meeting_id;
  std::string meeting_title;
  std::string meeting_date;  // the meeting's created_at as stored
  std::string kind;
  std::int64_t seq = 0;
  std::string text;
  std::string snippet;
  std::optional<double> start_time;
  std::optional<double> end_time;
  std::vector<std::string> segment_ids;
  double score = 0;
};

// The first ten columns of a chunk row (c.id, c.meeting_id, m.title, m.created_at, c.kind, c.seq,
// c.text, c.start_time, c.end_time, c.segment_ids) as a hit without score and snippet.
SearchHit search_row_to_hit(const database::Statement& row);

// The limit of a search: 20 when absent, 0 read as 1, at most 100.
std::size_t effective_limit(const SearchFilters& filters);

// The kinds that may reach the SQL text, each between single quotes; other values are dropped.
std::vector<std::string> kind_filter_sql(const std::vector<std::string>& kinds);

// The share of `terms` among the tokens of the analysed text (at least 1 term counted).
double term_coverage(const std::vector<std::string>& terms, const std::string& text);

// The period the question names ("last week", "昨天"), when the filters let dates be inferred and
// give none of their own.
std::optional<DateRange> inferred_date_range(std::string_view question, const SearchFilters& filters, Date today);

// The filters' dates and meetings as conditions on `m.created_at` and `c.meeting_id`, appended to
// `sql` (" AND …") with their values in order.
void append_filter_conditions(const SearchFilters& filters, std::string& sql, std::vector<std::string>& values);

// The hits of the index, best first, at most the limit; "搜尋失敗：" and the database's text when
// the query fails. No usable term runs no query.
std::expected<std::vector<SearchHit>, std::string> run_ranked_chunk_query(database::ConnectionPool& pool,
                                                                         const std::vector<std::string>& terms,
                                                                         const SearchFilters& filters);

}  // namespace tovrinax::meeting_search
