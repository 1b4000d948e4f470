// The desktop side of the search index: rebuilding a meeting's chunks (search_chunks and
// search_fts) and draining the queue of stale meetings (search_dirty) that the database's
// triggers and a few writers fill. The index is derived data: it is only ever rebuilt meeting by
// meeting, never edited in place.
#pragma once

#include "meeting_search/chunking.hpp"
#include "meeting_search/date_inference.hpp"
#include "meeting_search/ranked_query.hpp"
#include "text/ui_language.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::database {
class ConnectionPool;
}

namespace tovrinax::meeting_search {

struct MeetingChunks {
  std::string title;
  std::vector<SearchChunk> chunks;  // transcript, summary, notes, live notes
};

// The readable text of a meeting's live-assistant data: its key points, decisions, numbers and
// to-dos as Markdown sections; none when all four are empty or the data does not parse.
std::optional<std::string> live_notes_search_text(std::string_view data_json);

// Reads one meeting and cuts its chunks; none when the meeting is gone or in the trash. Writes
// nothing.
std::expected<std::optional<MeetingChunks>, std::string> collect_meeting_chunks(database::ConnectionPool& pool,
                                                                               const std::string& meeting_id);

struct SyncCounts {
  std::size_t indexed = 0;
  std::size_t removed = 0;
};

// How a run of the queue shares its work: `workers` threads read and analyse the meetings of a
// batch while the batch before is written, each calling `on_thread_start` first (to take the
// priority the program gives its background work).
struct SyncTuning {
  std::size_t workers = 1;
  std::function<void()> on_thread_start;
  InterfaceLanguage language = InterfaceLanguage::zh_tw;  // of a failure's text
  // A run of this many queued meetings or more (the index from nothing) writes the full-text
  // tables in bulk: their segments merged once, when every meeting is written.
  std::int64_t bulk_from = 1000;
};

// Drains the queue, one run at a time for the pool's database: batches of 200 meetings, each batch
// taken off the queue, read and analysed, and written in transactions of a few thousand chunks
// through one connection kept for the run (a meeting's chunks are replaced together; when a
// transaction fails, each of its meetings is written on its own). A meeting that fails is logged,
// stays queued and is not tried again in the same run. A run of many meetings logs how far it is.
std::expected<SyncCounts, std::string> sync_index(database::ConnectionPool& pool, const SyncTuning& tuning = {});

// The same for a search: when a run is already going and does not end within a moment (the
// rebuild of every meeting after an upgrade), the search does not wait for it but reads the index
// as it stands, and nothing is counted. A failure is worded in `language`.
std::expected<SyncCounts, std::string> catch_up_index(InterfaceLanguage language, database::ConnectionPool& pool);

// Queues every meeting, and every meeting that still has chunks, then drains the queue.
std::expected<SyncCounts, std::string> reindex_all_meetings(database::ConnectionPool& pool, const SyncTuning& tuning = {});

struct SearchIndexStatus {
  std::int64_t indexed_meetings = 0;
  std::int64_t chunks = 0;
  std::int64_t pending = 0;
};

// The totals the writes of meetings' chunks keep, and the length of the queue.
inline constexpr std::string_view search_index_status_query =
    "SELECT meeting_count, chunk_count, (SELECT COUNT(*) FROM search_dirty) FROM search_list_state WHERE id = 1";

std::expected<SearchIndexStatus, std::string> search_index_status(database::ConnectionPool& pool);

struct SearchResult {
  std::vector<SearchHit> hits;  // best first, at most the limit
  std::vector<std::string> terms;
  std::optional<DateRange> date_range;  // inferred from the query
  bool date_range_relaxed = false;      // the range found nothing; the hits come from all dates
};

// A search of the meetings as they are now (the queue is caught up first): the query's terms, and a
// date range read from it unless the filters give dates or turn inference off; a range that finds
// nothing is dropped again. A failure is worded in `language`.
std::expected<SearchResult, std::string> query_meetings(InterfaceLanguage language, database::ConnectionPool& pool,
                                                        std::string_view query,
                                                        const SearchFilters& filters, Date today);

// The best chunks for a question within the caller's filters, without date inference: the
// retrieval other features use. Each of them goes on without hits when it fails, so a failure is
// described for the log, in English.
std::expected<std::vector<SearchHit>, std::string> search_meeting_chunks(database::ConnectionPool& pool,
                                                                        std::string_view question,
                                                                        const SearchFilters& filters);

}  // namespace tovrinax::meeting_search
