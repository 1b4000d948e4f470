#include "meeting_search/ranked_query.hpp"

#include "database/pool.hpp"
#include "meeting_search/date_inference.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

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
  return hit;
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

void append_filter_conditions(const SearchFilters& filters, std::string& sql, std::vector<std::string>& values) {
  if (auto lower = filters.date_from ? sql_date_bound(*filters.date_from) : std::nullopt) {
    sql += " AND datetime(m.created_at) >= datetime(?)";
    values.push_back(*lower);
  }
  if (auto upper = filters.date_to ? sql_date_bound(*filters.date_to) : std::nullopt) {
    sql += " AND datetime(m.created_at) < datetime(?)";
    values.push_back(*upper);
  }
  std::string marks;
  for (const auto& id : filters.meeting_ids) {
    if (id.empty()) continue;
    marks += marks.empty() ? "?" : ",?";
    values.push_back(id);
  }
  if (!marks.empty()) sql += fmt::format(" AND c.meeting_id IN ({})", marks);
}

std::expected<std::vector<SearchHit>, std::string> run_ranked_chunk_query(database::ConnectionPool& pool,
                                                                         const std::vector<std::string>& terms,
                                                                         const SearchFilters& filters) {
  auto match = join_terms_or(terms);
  if (!match) return std::vector<SearchHit>{};
  auto limit = effective_limit(filters);

  std::string sql =
      "SELECT c.id, c.meeting_id, m.title, m.created_at, c.kind, c.seq, c.text, c.start_time, c.end_time, "
      "c.segment_ids, bm25(search_fts, 1.0, 0.3) AS rank FROM search_fts "
      "JOIN search_chunks c ON c.id = search_fts.rowid JOIN meetings m ON m.id = c.meeting_id "
      "WHERE search_fts MATCH ?";
  std::vector<std::string> values{*match};
  append_filter_conditions(filters, sql, values);
  if (filters.kinds && !filters.kinds->empty()) {
    auto quoted = kind_filter_sql(*filters.kinds);
    std::string list;
    for (const auto& kind : quoted) list += (list.empty() ? "" : ",") + kind;
    if (!list.empty()) sql += " AND c.kind IN (" + list + ")";
  }
  sql += " ORDER BY rank LIMIT ?";

  std::vector<SearchHit> hits;
  try {
    auto connection = pool.acquire();
    auto statement = connection->prepare(sql);
    int index = 0;
    for (const auto& value : values) statement.bind(++index, value);
    statement.bind(++index, static_cast<std::int64_t>(limit * 4));
    while (statement.step()) {
      auto hit = search_row_to_hit(statement);
      double rank = statement.get<double>(10);
      hit.score = (term_coverage(terms, hit.text + " " + hit.meeting_title) + 1.0) * -rank;
      hit.snippet = make_snippet(hit.text, terms, snippet_chars);
      hits.push_back(std::move(hit));
    }
  } catch (const std::exception& error) {
    return std::unexpected(std::string("搜尋失敗：") + error.what());
  }
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace tovrinax::meeting_search
