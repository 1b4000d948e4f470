// The meeting search of tovrinax-mcp. It reads the index the desktop program keeps in the shared
// database but never writes it: meetings whose index entries are stale (listed in search_dirty),
// and every meeting of a database without the index, are matched by a live scan of their
// transcript, summary and notes.
#pragma once

#include "db/database.hpp"
#include "meeting_search/date_inference.hpp"
#include "meeting_search/ranked_query.hpp"
#include "tools/dates.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovrinax::database {
class Statement;
}

namespace tovrinax::mcp {

using meeting_search::DateRange;
using meeting_search::SearchFilters;
using meeting_search::SearchHit;

struct SearchOutcome {
  std::vector<SearchHit> hits;  // best first, at most the limit
  std::vector<std::string> terms;
  std::optional<DateRange> date_range;  // set by the caller that applied one
  bool date_range_relaxed = false;
  std::size_t searched_live = 0;  // meetings scanned live
  std::size_t not_searched = 0;   // candidates beyond the live-scan cap
  bool used_index = true;
};

// The meeting-id and date filters of live-scan candidates.
struct ScanCandidateFilter {
  std::set<std::string> allowed_ids;  // empty: every meeting
  std::optional<Instant> lower;       // inclusive
  std::optional<Instant> upper;       // exclusive
};

ScanCandidateFilter scan_candidate_filter(const SearchFilters& filters);

// The meeting id of a candidate row (id, created_at) when it passes the filter.
std::optional<std::string> read_scan_candidate_row(const ScanCandidateFilter& filter, const database::Statement& row);

// Throws ToolError: the "meeting list unreadable" text for the candidate query, the "search
// failed" text for the index query, the database's own text for a failed live read.
// `phrases` are the question's numbers written with separators (`number_phrases`), whose chunks
// the index ranks first.
SearchOutcome search_meeting_index(Pool& pool, const std::vector<std::string>& terms, const SearchFilters& filters,
                                   const std::vector<std::string>& phrases = {});

}  // namespace tovrinax::mcp
