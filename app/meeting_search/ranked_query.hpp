// The ranked search over the search index (tables search_chunks and search_fts): the chunks with
// the best score among every chunk that holds a query term, a chunk's score being its bm25 (as
// SQLite gives it) times one plus the share of the terms it holds. To stay quick however large
// the library grows, the best are proven over the term lists (term_lists.hpp) rather than found by
// scoring every chunk of a common word; without lists, every matching chunk is scored.
#pragma once

#include "meeting_search/chunking.hpp"
#include "meeting_search/date_inference.hpp"
#include "meeting_search/text_analysis.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tovrinax::database {
class Connection;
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
  std::vector<SegmentSpan> segment_spans;
  double score = 0;
  // When the words found were said: from the start of the first line that holds one to the end
  // of the last; the chunk's own times when no line does (a word of the title); none for other
  // kinds than transcript.
  std::optional<double> match_start;
  std::optional<double> match_end;
  std::vector<TextRange> snippet_marks;  // the words found in `snippet`, in UTF-16 code units
};

// The first eleven columns of a chunk row (c.id, c.meeting_id, m.title, m.created_at, c.kind,
// c.seq, c.text, c.start_time, c.end_time, c.segment_ids, c.segment_spans) as a hit without
// score and snippet.
SearchHit search_row_to_hit(const database::Statement& row);

// The snippet of a hit cut around the terms with its marks, and the moment they were said.
void describe_hit(SearchHit& hit, const std::vector<std::string>& terms);
// A snippet of the chunk's start, for hits that no term brought (the widening of answers).
void describe_opening(SearchHit& hit);

// How far the bounded search goes; tests make the library's "large" small.
struct RankedSearchTuning {
  std::size_t rare_postings = 1000;    // a term held by at most this many chunks is scored in all of them
  std::size_t counted_postings = 20000;  // at most this many chunks of a common term the lists do not know yet
  std::size_t scope_meetings = 500;    // filters naming at most this many meetings …
  std::size_t scope_chunks = 6000;     // … and chunks are scored in all of their chunks
};
inline constexpr RankedSearchTuning default_search_tuning{};

// The limit of a search: 20 when absent, 0 read as 1, at most 100.
std::size_t effective_limit(const SearchFilters& filters);

// The kinds that may reach the SQL text, each between single quotes; other values are dropped.
std::vector<std::string> kind_filter_sql(const std::vector<std::string>& kinds);

// The share of `terms` among the tokens of the analysed text (at least 1 term counted).
double term_coverage(const std::vector<std::string>& terms, const std::string& text);

// The period the question names ("last week", "昨天"), when the filters let dates be inferred and
// give none of their own.
std::optional<DateRange> inferred_date_range(std::string_view question, const SearchFilters& filters, Date today);

// The filters' dates as conditions on `m.created_at`, appended to `sql` (" AND …") with their
// values in order.
void append_date_conditions(const SearchFilters& filters, std::string& sql, std::vector<std::string>& values);

// The filters' meetings as a condition on `column` (" AND column IN (…)", nothing without any),
// appended to `sql` with their ids in order.
void append_meeting_condition(const SearchFilters& filters, std::string_view column, std::string& sql,
                              std::vector<std::string>& values);

// The filters' dates and meetings as conditions on `m.created_at` and `c.meeting_id`, appended to
// `sql` (" AND …") with their values in order.
void append_filter_conditions(const SearchFilters& filters, std::string& sql, std::vector<std::string>& values);

// The columns of a hit row from search_chunks c and meetings m, for an index with or without the
// chunks' line spans (an older program's).
std::string hit_columns(database::Connection& connection);

// The hits of the index, best first, at most the limit; the database's text when the query fails
// (the caller says in the user's language that the search failed). No usable term runs no query.
// The chunks that hold one of the `phrases` (tokens in a row, as `number_phrases` gives them) come
// before those that only hold their terms apart.
std::expected<std::vector<SearchHit>, std::string> run_ranked_chunk_query(
    database::ConnectionPool& pool, const std::vector<std::string>& terms, const SearchFilters& filters,
    const RankedSearchTuning& tuning = default_search_tuning, const std::vector<std::string>& phrases = {});

}  // namespace tovrinax::meeting_search
