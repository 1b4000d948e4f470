#include "search/search.hpp"

#include "meeting_search/chunking.hpp"
#include "meeting_search/index_scoring.hpp"
#include "meeting_search/text_analysis.hpp"
#include "records/text_basics.hpp"
#include "server/texts.hpp"
#include "tools/dispatch.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>

namespace tovrinax::mcp {
namespace ms = meeting_search;

namespace {

constexpr std::size_t live_cap_with_index = 30;
constexpr std::size_t live_cap_without_index = 300;
constexpr std::size_t stale_allowance = 20;  // extra index rows asked for, covering dropped stale hits
constexpr std::size_t max_index_rows = 100;
constexpr std::size_t text_chunk_chars = 400;

struct MeetingChunks {
  std::optional<std::string> title;
  std::optional<std::string> created_at;
  std::vector<ms::SearchChunk> chunks;
};

std::vector<std::string> fetch_scan_candidates(Pool& pool, const std::string& statement_text,
                                               const SearchFilters& filters) {
  auto filter = scan_candidate_filter(filters);
  try {
    auto connection = pool.acquire();
    auto rows = connection->query(statement_text);
    std::vector<std::string> ids;
    while (rows.step()) {
      if (auto id = read_scan_candidate_row(filter, rows)) ids.push_back(std::move(*id));
    }
    return ids;
  } catch (const std::exception& error) {
    rethrow_if_unreadable_for_now(error);
    throw ToolError(database_failure_text(error, "search.listFailed"));
  }
}

MeetingChunks load_meeting_chunks(Pool& pool, const std::string& meeting_id) {
  MeetingChunks out;
  {
    auto connection = pool.acquire();
    auto meeting = connection->query("SELECT title, created_at FROM meetings WHERE id = ?", meeting_id);
    if (!meeting.step()) return out;  // removed since the candidates were read
    out.title = meeting.get<std::string>(0);
    out.created_at = meeting.get<std::string>(1);
  }
  bool speakers = table_exists(pool, "speakers");
  std::string start = transcripts_have_times(pool) ? "t.audio_start_time" : "NULL";
  std::string end = start == "NULL" ? "NULL" : "t.audio_end_time";
  {
    auto connection = pool.acquire();
    auto rows = connection->query(
        "SELECT t.id, t.transcript, " + start + ", " + end + ", " +
            (speakers ? "s.display_name FROM transcripts t LEFT JOIN speakers s ON s.meeting_id = t.meeting_id "
                        "AND s.speaker_key = t.speaker"
                      : "NULL FROM transcripts t") +
            " WHERE t.meeting_id = ? ORDER BY " + start + " IS NULL, " + start + ", t.timestamp, t.rowid",
        meeting_id);
    std::vector<ms::IndexSegment> segments;
    while (rows.step()) segments.push_back(ms::read_transcript_segment(rows));
    out.chunks = ms::chunk_transcript_segments(segments);

    auto summary = connection->query("SELECT result FROM summary_processes WHERE meeting_id = ?", meeting_id);
    if (summary.step()) {
      if (auto result = summary.get<std::optional<std::string>>(0)) {
        if (auto text = ms::summary_result_markdown(*result)) {
          for (auto& chunk : ms::chunk_text("summary", *text, text_chunk_chars)) out.chunks.push_back(std::move(chunk));
        }
      }
    }
  }
  if (table_exists(pool, "meeting_notes")) {
    auto connection = pool.acquire();
    auto notes = connection->query("SELECT notes_markdown FROM meeting_notes WHERE meeting_id = ?", meeting_id);
    if (notes.step()) {
      auto text = notes.get<std::optional<std::string>>(0);
      if (text && !trim_whitespace(*text).empty()) {
        for (auto& chunk : ms::chunk_text("notes", *text, text_chunk_chars)) out.chunks.push_back(std::move(chunk));
      }
    }
  }
  return out;
}

// Whether the index is there and holds the words as this server cuts the query's. A library the
// program of an earlier version indexed and has not opened since holds words cut at their vowel
// signs, which no Hindi or Thai term matches: its meetings are matched live, as without an index.
bool index_usable(Pool& pool) {
  if (!table_exists(pool, "search_fts") || !table_exists(pool, "search_dirty")) return false;
  try {
    auto connection = pool.acquire();
    return ms::index_keeps_marks(*connection);
  } catch (const std::exception& error) {
    rethrow_if_unreadable_for_now(error);
    return false;
  }
}

// The meetings of index hits that are outside the trash. A meeting moved to the trash keeps its
// entries in the index until the desktop program's indexer rewrites them, which a program closed
// in between leaves for later; the candidate query leaves trashed meetings out, so it does not
// name such a meeting among the stale ones.
std::set<std::string> meetings_outside_the_trash(Pool& pool, const std::vector<SearchHit>& hits,
                                                 const std::string& condition) {
  std::set<std::string> live;
  auto connection = pool.acquire();
  auto statement = connection->prepare("SELECT 1 FROM meetings m WHERE m.id = ? AND " + condition);
  for (const auto& hit : hits) {
    if (live.contains(hit.meeting_id)) continue;
    statement.reset();
    statement.bind(1, hit.meeting_id);
    if (statement.step()) live.insert(hit.meeting_id);
  }
  return live;
}

// The live hits of one meeting: a chunk counts when a term is among its own words; the title
// only adds to the share of terms found. Terms that are each one CJK character are looked for
// among the characters one by one, inside longer runs too, as the index's table of characters does.
void match_chunks(const std::string& meeting_id, const MeetingChunks& meeting, const std::vector<std::string>& terms,
                  std::vector<SearchHit>& hits) {
  const bool characters = std::all_of(terms.begin(), terms.end(), ms::is_cjk_character);
  auto words_of = [&](const std::string& text) {
    return ms::split_tokens(characters ? ms::cjk_characters_text(text) : ms::analyze_search_text(text));
  };
  // The share of the terms among the text's words, as `term_coverage` counts it for whole words.
  auto share_found = [&](const std::string& text) {
    auto words = words_of(text);
    auto found = std::count_if(terms.begin(), terms.end(), [&](const std::string& term) {
      return std::find(words.begin(), words.end(), term) != words.end();
    });
    return static_cast<double>(found) / static_cast<double>(std::max<std::size_t>(terms.size(), 1));
  };
  std::map<std::string, std::int64_t> seq_of_kind;
  for (const auto& chunk : meeting.chunks) {
    auto seq = seq_of_kind[chunk.kind]++;
    auto own = words_of(chunk.text);
    bool any = std::any_of(terms.begin(), terms.end(),
                           [&](const std::string& term) { return std::find(own.begin(), own.end(), term) != own.end(); });
    if (!any) continue;
    double c = share_found(chunk.text + " " + *meeting.title);
    SearchHit hit;
    hit.meeting_id = meeting_id;
    hit.meeting_title = *meeting.title;
    hit.meeting_date = *meeting.created_at;
    hit.kind = chunk.kind;
    hit.seq = seq;
    hit.text = chunk.text;
    hit.start_time = chunk.start_time;
    hit.end_time = chunk.end_time;
    hit.segment_ids = chunk.segment_ids;
    hit.segment_spans = chunk.segment_spans;
    ms::describe_hit(hit, terms);
    hit.score = 2 * c * (1 + c);
    hits.push_back(std::move(hit));
  }
}

}  // namespace

ScanCandidateFilter scan_candidate_filter(const SearchFilters& filters) {
  ScanCandidateFilter filter;
  for (const auto& id : filters.meeting_ids) {
    if (!id.empty()) filter.allowed_ids.insert(id);
  }
  if (filters.date_from) filter.lower = parse_stored_date(*filters.date_from);
  if (filters.date_to) filter.upper = parse_stored_date(*filters.date_to);
  return filter;
}

std::optional<std::string> read_scan_candidate_row(const ScanCandidateFilter& filter, const database::Statement& row) {
  auto id = row.get<std::string>(0);
  if (!filter.allowed_ids.empty() && !filter.allowed_ids.contains(id)) return std::nullopt;
  if (!filter.lower && !filter.upper) return id;
  auto created = parse_stored_date(row.get<std::string>(1));
  if (!created) return std::nullopt;
  if (filter.lower && *created < *filter.lower) return std::nullopt;
  if (filter.upper && *created >= *filter.upper) return std::nullopt;
  return id;
}

SearchOutcome search_meeting_index(Pool& pool, const std::vector<std::string>& terms, const SearchFilters& filters,
                                   const std::vector<std::string>& phrases) {
  SearchOutcome outcome;
  outcome.terms = terms;
  auto limit = ms::effective_limit(filters);
  if (!ms::join_terms_or(terms)) return outcome;

  outcome.used_index = index_usable(pool);
  auto condition = meetings_deleted_filter(pool);
  auto candidates = fetch_scan_candidates(
      pool,
      outcome.used_index
          // From the queue, which is short: without statistics the planner would walk every meeting
          // and look each up in the queue.
          ? "SELECT m.id, m.created_at FROM search_dirty d CROSS JOIN meetings m ON m.id = d.meeting_id WHERE " +
                condition + " ORDER BY m.created_at DESC"
          : "SELECT m.id, m.created_at FROM meetings m WHERE " + condition + " ORDER BY m.created_at DESC",
      filters);

  std::vector<SearchHit> merged;
  if (outcome.used_index) {
    auto index_filters = filters;
    std::set<std::string> stale(candidates.begin(), candidates.end());
    // The entries of meetings moved to the trash since they were indexed are dropped here, so a
    // full answer that lost some to them is asked again wider, until it keeps the limit, holds
    // every match or reaches the most rows the index is asked for.
    std::size_t rows = std::min(limit + std::min(candidates.size(), stale_allowance), max_index_rows);
    for (;;) {
      index_filters.limit = rows;
      auto index_hits = ms::run_ranked_chunk_query(pool, terms, index_filters, ms::default_search_tuning, phrases);
      if (!index_hits) throw ToolError(answer_text("search.failed", {{"error", index_hits.error()}}));
      auto live = meetings_outside_the_trash(pool, *index_hits, condition);
      std::size_t kept = 0, trashed = 0;
      for (const auto& hit : *index_hits) {
        if (!live.contains(hit.meeting_id)) ++trashed;
        else if (!stale.contains(hit.meeting_id)) ++kept;
      }
      const bool full = index_hits->size() >= rows;
      if (trashed == 0 || kept >= limit || !full || rows >= max_index_rows) {
        for (auto& hit : *index_hits) {
          if (!stale.contains(hit.meeting_id) && live.contains(hit.meeting_id)) merged.push_back(std::move(hit));
        }
        break;
      }
      rows = std::min(rows + trashed, max_index_rows);
    }
  }

  auto cap = outcome.used_index ? live_cap_with_index : live_cap_without_index;
  auto scanned = std::min(cap, candidates.size());
  outcome.not_searched = candidates.size() - scanned;
  const auto& stop = pool.connection_options().interrupt;
  for (std::size_t i = 0; i < scanned; ++i) {
    // A client that cancelled the call stops the scan between two meetings, as between two steps
    // of a statement.
    if (stop && stop->load()) throw database::DatabaseError::from_sqlite(SQLITE_INTERRUPT, "interrupted");
    auto meeting = load_meeting_chunks(pool, candidates[i]);
    ++outcome.searched_live;
    if (meeting.title) match_chunks(candidates[i], meeting, terms, merged);
  }

  std::stable_sort(merged.begin(), merged.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  if (merged.size() > limit) merged.resize(limit);
  outcome.hits = std::move(merged);
  return outcome;
}

}  // namespace tovrinax::mcp
