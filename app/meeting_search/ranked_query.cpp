#include "meeting_search/ranked_query.hpp"

#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/date_inference.hpp"
#include "meeting_search/index_scoring.hpp"
#include "meeting_search/postings.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/text_basics.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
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
  // The snippet opens on the first line of the moment, so that it shows what the hit jumps to.
  auto cut = [&](std::size_t from) {
    auto snippet = cut_snippet(hit.text, terms, snippet_chars, from);
    hit.snippet = std::move(snippet.text);
    hit.snippet_marks = std::move(snippet.marks);
  };
  hit.match_start = hit.match_end = std::nullopt;
  if (hit.kind != "transcript") return cut(0);
  hit.match_start = hit.start_time;
  hit.match_end = hit.end_time;
  if (hit.segment_spans.empty()) return cut(0);
  // The line of a character: the last one that starts at or before it.
  auto line_of = [&](std::size_t at) {
    auto next = std::upper_bound(hit.segment_spans.begin(), hit.segment_spans.end(), at,
                                 [](std::size_t value, const SegmentSpan& span) { return value < span.first_char; });
    return static_cast<std::size_t>(next == hit.segment_spans.begin() ? 0 : std::prev(next) - hit.segment_spans.begin());
  };
  // The moment runs over the lines that hold the most of the words asked for: a question's short
  // words ("die", "le", "wann") stand on many lines, and the first of those is seldom the one asked about.
  std::vector<std::size_t> words_on_line(hit.segment_spans.size(), 0);
  for (const auto& term : terms) {
    std::vector<bool> holds(hit.segment_spans.size(), false);
    for (const auto& range : find_terms(hit.text, {term})) holds[line_of(range.from)] = true;
    for (std::size_t line = 0; line < holds.size(); ++line) words_on_line[line] += holds[line] ? 1 : 0;
  }
  auto most = *std::max_element(words_on_line.begin(), words_on_line.end());
  if (most == 0) return cut(0);
  auto first_line = static_cast<std::size_t>(std::find(words_on_line.begin(), words_on_line.end(), most) - words_on_line.begin());
  auto last_line = words_on_line.size() - 1 - static_cast<std::size_t>(std::find(words_on_line.rbegin(), words_on_line.rend(), most) - words_on_line.rbegin());
  const auto& first = hit.segment_spans[first_line];
  const auto& last = hit.segment_spans[last_line];
  cut(first.first_char);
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

// ---- ranking ---------------------------------------------------------------------------------
//
// A chunk's score is the share of the terms it holds (among the tokens of its analysed text and
// title) plus one, times its negated bm25 (as SQLite's bm25(search_fts, 1.0, 0.3) gives it, every
// term's chunks counted exactly). The answer is the `limit` best chunks by that score among every
// chunk that holds a term, equal scores by bm25, then by id. Two ways give it:
// - every matching chunk scored by SQLite (the way for a library without term lists, and for a
//   term the lists cannot bound);
// - the bounded way: every chunk of a term few chunks hold, and every chunk added since the term
//   lists were made, is scored; the other chunks of the common terms are walked in id order over
//   their posting lists, each with a bound on its score from the bounds of the terms it holds
//   (MaxScore): a chunk is scored only while its bound reaches the worst of the best found so far,
//   and a term whose bound alone (with every term weaker than it) cannot reach it is only looked
//   up for chunks the stronger terms bring. Both give the same chunks with the same scores.

struct RankedRow {
  std::int64_t id = 0;
  double rank = 0;   // bm25: negative, lower is better
  double score = 0;  // higher is better
};

bool better(const RankedRow& a, const RankedRow& b) {
  if (a.score != b.score) return a.score > b.score;
  if (a.rank != b.rank) return a.rank < b.rank;
  return a.id < b.id;
}

// The best rows seen, at most `limit`; the worst of them at the front of the heap.
class BestRows {
 public:
  explicit BestRows(std::size_t limit) : limit_(limit) {}
  void offer(const RankedRow& row) {
    if (rows_.size() < limit_) {
      rows_.push_back(row);
      std::push_heap(rows_.begin(), rows_.end(), better);
    } else if (better(row, rows_.front())) {
      std::pop_heap(rows_.begin(), rows_.end(), better);
      rows_.back() = row;
      std::push_heap(rows_.begin(), rows_.end(), better);
    }
  }
  // The score a chunk must reach to enter (0 while the rows are not full: every score is above).
  double threshold() const { return rows_.size() < limit_ ? 0.0 : rows_.front().score; }
  std::vector<RankedRow> take() {
    std::sort(rows_.begin(), rows_.end(), better);
    return std::move(rows_);
  }

 private:
  std::size_t limit_;
  std::vector<RankedRow> rows_;
};

// The share of the terms among a chunk's analysed text and title (split at single spaces).
class Coverage {
 public:
  explicit Coverage(const std::vector<std::string>& terms) : terms_(terms) {}
  double of(std::string_view body, std::string_view title) const {
    std::size_t found = 0;
    for (const auto& term : terms_) found += holds(body, term) || holds(title, term) ? 1 : 0;
    return static_cast<double>(found) / static_cast<double>(std::max<std::size_t>(terms_.size(), 1));
  }

 private:
  static bool holds(std::string_view tokens, std::string_view term) {
    for (std::size_t at = tokens.find(term); at != std::string_view::npos; at = tokens.find(term, at + 1)) {
      const bool starts = at == 0 || tokens[at - 1] == ' ';
      const bool ends = at + term.size() == tokens.size() || tokens[at + term.size()] == ' ';
      if (starts && ends) return true;
    }
    return false;
  }
  const std::vector<std::string>& terms_;
};

// The filters' dates, meetings and kinds as a check of one chunk; passes everything without any.
class FilterCheck {
 public:
  FilterCheck(database::Connection& connection, const SearchFilters& filters) {
    std::string sql = "SELECT 1 FROM search_chunks c JOIN meetings m ON m.id = c.meeting_id WHERE c.id = ?";
    const auto before = sql.size();
    append_filter_conditions(filters, sql, values_);
    sql += kind_condition(filters);
    if (sql.size() > before) statement_.emplace(connection.prepare(sql));
  }
  bool active() const { return statement_.has_value(); }
  bool passes(std::int64_t id) {
    if (!statement_) return true;
    statement_->reset();
    statement_->bind(1, id);
    int index = 1;
    for (const auto& value : values_) statement_->bind(++index, value);
    return statement_->step();
  }

 private:
  std::vector<std::string> values_;
  std::optional<database::Statement> statement_;
};

// Every chunk that holds a term, scored by SQLite, within the filters: the best `limit`.
std::vector<RankedRow> every_chunk_ranked(database::Connection& connection, const SearchTable& table,
                                          const std::string& match, const std::vector<std::string>& terms,
                                          const SearchFilters& filters, std::size_t limit) {
  std::string sql = fmt::format(
      "SELECT c.id, bm25({0}, 1.0, 0.3), {0}.body, {0}.title FROM {0} "
      "JOIN search_chunks c ON c.id = {0}.rowid JOIN meetings m ON m.id = c.meeting_id WHERE {0} MATCH ?",
      table.fts);
  std::vector<std::string> values{match};
  append_filter_conditions(filters, sql, values);
  sql += kind_condition(filters);
  auto statement = connection.prepare(sql);
  int index = 0;
  for (const auto& value : values) statement.bind(++index, value);
  Coverage coverage(terms);
  BestRows best(limit);
  while (statement.step()) {
    const double rank = statement.get<double>(1);
    best.offer({statement.get<std::int64_t>(0), rank,
                (coverage.of(statement.text_view(2), statement.text_view(3)) + 1.0) * -rank});
  }
  return best.take();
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

// The term lists' state: the last chunk id they know and the average length they weighed with.
struct ListState {
  std::int64_t built_through = 0;
  double built_average = 0;
};

std::optional<ListState> read_list_state(database::Connection& connection, const SearchTable& table) {
  if (!has_table(connection, table.postings) || !has_table(connection, "search_removed_chunks")) return std::nullopt;
  auto state = connection.query(
      fmt::format("SELECT built_through, {} FROM search_list_state WHERE id = 1", table.average_column));
  if (!state.step()) return std::nullopt;
  auto through = state.get<std::optional<std::int64_t>>(0);
  auto average = state.get<std::optional<double>>(1);
  if (!through || !average || *average <= 0) return std::nullopt;
  return ListState{*through, *average};
}

// What the search knows of one term: how many chunks hold it, and either all of them (few) or
// its posting list and the chunks added since the list.
struct TermPostings {
  std::vector<std::string> keys;  // the term as index tokens
  std::int64_t chunks = 0;
  std::vector<std::int64_t> all;  // every chunk, when the term is rare
  std::string_view list;          // the posting list's blob, when it is common, held by `list_row`
  std::optional<database::Statement> list_row;
  std::vector<std::int64_t> since;
  bool listed = false;
};

// Newest first.
std::vector<std::int64_t> matching_ids(database::Connection& connection, const SearchTable& table,
                                       const std::string& quoted, std::optional<std::int64_t> after, std::size_t at_most) {
  auto statement =
      after ? connection.query(fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ? AND rowid > ? ORDER BY rowid DESC LIMIT ?",
                                           table.fts),
                               quoted, *after, static_cast<std::int64_t>(at_most))
            : connection.query(fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ? ORDER BY rowid DESC LIMIT ?", table.fts),
                               quoted, static_cast<std::int64_t>(at_most));
  return read_ids(statement);
}

// Chunks the list knows that have gone since it was made.
std::int64_t gone_from(std::string_view list, const std::vector<std::int64_t>& removed) {
  auto reader = PostingReader::open(list);
  if (!reader) return 0;
  std::int64_t gone = 0;
  for (auto id : removed) {
    reader->seek(id);
    if (!reader->at()) break;
    gone += reader->id() == id ? 1 : 0;
  }
  return gone;
}

// The term's postings; none when neither way knows them within the bounds (a common term without
// a list, a phrase of several tokens, or a list too far behind the index).
std::optional<TermPostings> term_postings(database::Connection& connection, const SearchTable& table,
                                          const IndexTokenizer& tokenizer, const std::string& term,
                                          const std::optional<ListState>& lists, const std::vector<std::int64_t>& removed,
                                          const RankedSearchTuning& tuning) {
  TermPostings out;
  out.keys = tokenizer.keys(term);
  const auto quoted = *join_terms_or({term});
  // A term with a list is walked over it (however many of its chunks have gone since, the walk is
  // exact); the list is read where SQLite holds it: a common word's list of a large library is
  // megabytes, and each copy of it cost more than the search's own work.
  if (lists && out.keys.size() == 1) {
    out.list_row.emplace(connection.query(fmt::format("SELECT chunks, postings FROM {} WHERE term = ?", table.postings),
                                          out.keys.front()));
    if (!out.list_row->step()) out.list_row.reset();
  }
  if (!out.list_row) {
    auto newest = matching_ids(connection, table, quoted, std::nullopt, tuning.rare_postings + 1);
    if (newest.size() > tuning.rare_postings) return std::nullopt;
    out.chunks = static_cast<std::int64_t>(newest.size());
    out.all = std::move(newest);
    return out;
  }
  const auto listed_chunks = out.list_row->get<std::int64_t>(0);
  out.list = out.list_row->blob_view(1);
  out.since = matching_ids(connection, table, quoted, lists->built_through, tuning.counted_postings + 1);
  if (out.since.size() > tuning.counted_postings) return std::nullopt;
  out.chunks = listed_chunks - gone_from(out.list, removed) + static_cast<std::int64_t>(out.since.size());
  out.listed = true;
  return out;
}

// The bounded way; none when it cannot bound a term (the caller then scores every chunk).
std::optional<std::vector<RankedRow>> bounded_ranked_rows(database::Connection& connection, const SearchTable& table,
                                                          const std::vector<std::string>& terms,
                                                          const SearchFilters& filters, std::size_t limit,
                                                          const RankedSearchTuning& tuning) {
  auto totals = read_index_totals(connection, table);
  if (!totals) return std::vector<RankedRow>{};
  IndexTokenizer tokenizer(connection);
  auto lists = read_list_state(connection, table);
  std::vector<std::int64_t> removed;
  if (lists) {
    auto gone = connection.query("SELECT chunk_id FROM search_removed_chunks ORDER BY chunk_id");
    removed = read_ids(gone);
  }
  std::vector<TermPostings> postings;
  std::vector<std::string> used;  // the terms that reach the index, in order
  for (const auto& term : terms) {
    if (term.empty()) continue;
    auto known = term_postings(connection, table, tokenizer, term, lists, removed, tuning);
    if (!known) return std::nullopt;
    postings.push_back(std::move(*known));
    used.push_back(term);
  }
  std::vector<std::vector<std::string>> phrases;
  std::vector<std::int64_t> chunks_with;
  for (const auto& term : postings) {
    phrases.push_back(term.keys);
    chunks_with.push_back(term.chunks);
  }
  Bm25Scorer scorer(std::move(phrases), chunks_with, *totals);
  Coverage coverage(terms);
  FilterCheck filter(connection, filters);
  BestRows best(limit);
  auto content = connection.prepare(fmt::format("SELECT body, title FROM {} WHERE rowid = ?", table.fts));
  std::vector<std::string> body, title;
  auto score_chunk = [&](std::int64_t id) {
    content.reset();
    content.bind(1, id);
    if (!content.step()) return;  // gone since the term lists were made
    body.clear();
    title.clear();
    tokenizer.keys(content.text_view(0), body);
    tokenizer.keys(content.text_view(1), title);
    auto scored = scorer.score(body, title);
    if (!scored.matched) return;
    const double score = (coverage.of(content.text_view(0), content.text_view(1)) + 1.0) * -scored.rank;
    if (score < best.threshold()) return;
    if (!filter.passes(id)) return;
    best.offer({id, scored.rank, score});
  };

  // Scored one by one: the filters' own chunks when they are few; else every chunk of a rare term
  // and every chunk added since the lists.
  std::vector<std::int64_t> scored;
  if (auto scope = filter_scope(connection, filters, tuning)) {
    for (auto id : *scope) score_chunk(id);
    return best.take();
  }
  for (const auto& term : postings) {
    scored.insert(scored.end(), term.all.begin(), term.all.end());
    scored.insert(scored.end(), term.since.begin(), term.since.end());
  }
  std::sort(scored.begin(), scored.end());
  scored.erase(std::unique(scored.begin(), scored.end()), scored.end());
  for (auto id : scored) score_chunk(id);

  // The common terms' other chunks over their lists, weakest term first. A term's bound in a
  // chunk: its rarity times the weight its list gives the chunk, which the index's average length
  // since the lists can only have raised by the ratio of the averages.
  const double growth = std::max(1.0, static_cast<double>(totals->tokens) / static_cast<double>(totals->rows) /
                                          lists.value_or(ListState{0, 1}).built_average);
  struct Walk {
    PostingReader reader;
    double idf;
    double bound;  // the most the term adds to any chunk of its list
  };
  std::vector<Walk> walks;
  for (std::size_t i = 0; i < postings.size(); ++i) {
    if (!postings[i].listed) continue;
    auto reader = PostingReader::open(postings[i].list);
    if (!reader) return std::nullopt;
    const double idf = scorer.idf(i);
    const double bound = idf * step_impact(reader->largest_step()) * growth;
    walks.push_back({std::move(*reader), idf, bound});
  }
  if (walks.empty()) return best.take();
  std::sort(walks.begin(), walks.end(), [](const Walk& a, const Walk& b) { return a.bound < b.bound; });
  const double term_count = static_cast<double>(std::max<std::size_t>(terms.size(), 1));
  // The most a chunk holding terms 0 … k - 1 of the walks and nothing else can score (a chunk of
  // a rare term or added since is scored already): the share of the terms it holds at most k of
  // them, its bm25 at most their bounds.
  std::vector<double> prefix(walks.size() + 1, 0.0);
  for (std::size_t k = 0; k < walks.size(); ++k) prefix[k + 1] = prefix[k] + walks[k].bound;
  auto ceiling = [&](std::size_t held, double sum) { return (static_cast<double>(held) / term_count + 1.0) * sum; };
  // The walks that alone cannot reach the threshold: only looked up for chunks the others bring.
  std::size_t weak = 0;
  auto update_weak = [&] {
    while (weak < walks.size() && ceiling(weak + 1, prefix[weak + 1]) < best.threshold()) ++weak;
  };
  update_weak();
  // The least step that reaches the threshold alone, for the threshold and weak walks it was found for.
  double passing_threshold = -1;
  std::size_t passing_weak = walks.size();
  int passing_step = 0;
  for (;;) {
    if (weak >= walks.size()) break;
    // One strong walk left: its chunks whose weight there cannot reach the threshold (with every
    // weak walk's bound) are passed over, whole blocks at a time where a block's largest cannot:
    // the check below would let none of them through, and a common word's list of a large
    // library is long.
    if (weak + 1 == walks.size()) {
      auto& only = walks[weak];
      if (best.threshold() != passing_threshold || weak != passing_weak) {
        passing_threshold = best.threshold();
        passing_weak = weak;
        passing_step = 0;
        while (passing_step < 256 &&
               ceiling(weak + 1, only.idf * step_impact(static_cast<std::uint8_t>(passing_step)) * growth + prefix[weak]) <
                   passing_threshold)
          ++passing_step;
      }
      if (passing_step == 256) break;
      only.reader.pass_below(static_cast<std::uint8_t>(passing_step));
    }
    std::int64_t id = std::numeric_limits<std::int64_t>::max();
    for (std::size_t k = weak; k < walks.size(); ++k)
      if (walks[k].reader.at()) id = std::min(id, walks[k].reader.id());
    if (id == std::numeric_limits<std::int64_t>::max()) break;
    if (!std::binary_search(scored.begin(), scored.end(), id)) {
      // What the strong walks at this chunk give, and at most what the weak ones could add.
      double sum = 0;
      std::size_t held = 0;
      for (std::size_t k = weak; k < walks.size(); ++k)
        if (walks[k].reader.at() && walks[k].reader.id() == id) {
          sum += walks[k].idf * step_impact(walks[k].reader.step()) * growth;
          ++held;
        }
      double possible = prefix[weak];
      std::size_t could = weak;
      bool reach = ceiling(held + could, sum + possible) >= best.threshold();
      for (std::size_t k = weak; reach && k-- > 0;) {
        possible -= walks[k].bound;
        --could;
        walks[k].reader.seek(id);
        if (walks[k].reader.at() && walks[k].reader.id() == id) {
          sum += walks[k].idf * step_impact(walks[k].reader.step()) * growth;
          ++held;
        }
        reach = ceiling(held + could, sum + possible) >= best.threshold();
      }
      if (reach) {
        score_chunk(id);
        update_weak();
      }
    }
    for (std::size_t k = weak; k < walks.size(); ++k)
      if (walks[k].reader.at() && walks[k].reader.id() == id) walks[k].reader.next();
  }
  return best.take();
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
                                                                         const RankedSearchTuning& tuning,
                                                                         const std::vector<std::string>& phrases) {
  auto match = join_terms_or(terms);
  if (!match) return std::vector<SearchHit>{};
  const auto limit = effective_limit(filters);
  try {
    auto connection = pool.acquire();
    // One-character CJK terms are looked for among the chunks' single characters.
    const bool characters =
        std::all_of(terms.begin(), terms.end(), [](const std::string& term) { return is_cjk_character(term); }) &&
        has_table(*connection, character_table.fts);
    const SearchTable& table = characters ? character_table : word_table;
    auto rows = bounded_ranked_rows(*connection, table, terms, filters, limit, tuning);
    if (!rows) rows = every_chunk_ranked(*connection, table, *match, terms, filters, limit);
    // A quoted phrase matches its tokens in a row only; few chunks hold one, so all are looked at.
    // They score above every other hit, so an order by score (tovrinax-mcp's merge) keeps them first.
    if (auto phrase_match = characters ? std::nullopt : join_terms_or(phrases)) {
      auto in_a_row = every_chunk_ranked(*connection, table, *phrase_match, terms, filters, limit);
      std::set<std::int64_t> first;
      for (const auto& row : in_a_row) first.insert(row.id);
      double above = 0;
      for (const auto& row : *rows) above = std::max(above, row.score);
      for (auto& row : in_a_row) row.score += above;
      for (auto& row : *rows)
        if (in_a_row.size() < limit && !first.contains(row.id)) in_a_row.push_back(row);
      rows = std::move(in_a_row);
    }
    auto statement = connection->prepare("SELECT " + hit_columns(*connection) +
                                         " FROM search_chunks c JOIN meetings m ON m.id = c.meeting_id WHERE c.id = ?");
    std::vector<SearchHit> hits;
    for (const auto& row : *rows) {
      statement.reset();
      statement.bind(1, row.id);
      if (!statement.step()) continue;
      auto hit = search_row_to_hit(statement);
      hit.score = row.score;
      describe_hit(hit, terms);
      hits.push_back(std::move(hit));
    }
    return hits;
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace tovrinax::meeting_search
