#include "meeting_search/index.hpp"

#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "text/messages.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view index_target = "app_lib::meeting_search::index";
constexpr std::size_t text_chunk_chars = 400;
constexpr int queue_batch = 50;


// One run of the queue at a time in the whole process.
std::timed_mutex& index_sync_lock() {
  static std::timed_mutex lock;
  return lock;
}

// A search waits this long for a run that is going before it reads the index as it stands: a
// run that catches up a few meetings ends well within it, while a search during the rebuild of
// every meeting (after an upgrade) answers from the chunks indexed so far.
constexpr auto search_wait = std::chrono::milliseconds(250);
// A run of this many meetings or more reports how far it is.
constexpr std::int64_t reported_run = 1000;

void append_chunks(std::vector<SearchChunk>& out, std::vector<SearchChunk> more) {
  for (auto& chunk : more) out.push_back(std::move(chunk));
}

// A list item of the live notes: its text, whether the item is a plain string or an object
// holding one.
std::optional<std::string> live_note_item(const nlohmann::json& item) {
  if (item.is_string()) return item.get<std::string>();
  if (item.is_object())
    for (const char* key : {"text", "content", "value"})
      if (auto found = item.find(key); found != item.end() && found->is_string()) return found->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> live_notes_search_text(std::string_view data_json) {
  auto data = nlohmann::json::parse(data_json, nullptr, false);
  if (data.is_discarded() || !data.is_object()) return std::nullopt;
  auto notes = data.find("notes");
  if (notes == data.end() || !notes->is_object()) return std::nullopt;
  constexpr std::array<std::pair<const char*, const char*>, 4> sections{
      {{"keyPoints", "重點"}, {"decisions", "決定"}, {"numbers", "數字"}, {"todos", "待辦"}}};
  std::string markdown;
  bool any = false;
  for (const auto& [key, heading] : sections) {
    auto list = notes->find(key);
    if (list == notes->end() || !list->is_array() || list->empty()) continue;
    any = true;
    if (!markdown.empty()) markdown += "\n\n";
    markdown += std::string("## ") + heading;
    for (const auto& item : *list)
      if (auto text = live_note_item(item)) markdown += "\n- " + *text;
  }
  if (!any) return std::nullopt;
  return markdown;
}

std::expected<std::optional<MeetingChunks>, std::string> collect_meeting_chunks(database::ConnectionPool& pool,
                                                                               const std::string& meeting_id) {
  try {
    auto connection = pool.acquire();
    MeetingChunks meeting;
    {
      auto title = connection->query("SELECT title FROM meetings WHERE id = ? AND deleted_at IS NULL", meeting_id);
      if (!title.step()) return std::optional<MeetingChunks>{};
      meeting.title = title.get<std::string>(0);
    }
    std::vector<IndexSegment> segments;
    {
      auto rows = connection->query(
          "SELECT COALESCE(t.id, ''), t.transcript, t.audio_start_time, t.audio_end_time, s.display_name "
          "FROM transcripts t LEFT JOIN speakers s ON s.meeting_id = t.meeting_id AND s.speaker_key = t.speaker "
          "WHERE t.meeting_id = ? "
          "ORDER BY t.audio_start_time IS NULL, t.audio_start_time, t.timestamp, t.rowid",
          meeting_id);
      while (rows.step()) segments.push_back(read_transcript_segment(rows));
    }
    meeting.chunks = chunk_transcript_segments(segments);
    {
      auto summary = connection->query("SELECT result FROM summary_processes WHERE meeting_id = ?", meeting_id);
      if (summary.step())
        if (auto result = summary.get<std::optional<std::string>>(0))
          if (auto text = summary_result_markdown(*result))
            append_chunks(meeting.chunks, chunk_text("summary", *text, text_chunk_chars));
    }
    {
      auto notes = connection->query("SELECT notes_markdown FROM meeting_notes WHERE meeting_id = ?", meeting_id);
      if (notes.step())
        if (auto text = notes.get<std::optional<std::string>>(0); text && !is_blank(*text))
          append_chunks(meeting.chunks, chunk_text("notes", *text, text_chunk_chars));
    }
    {
      auto live = connection->query("SELECT data_json FROM meeting_copilot WHERE meeting_id = ?", meeting_id);
      if (live.step())
        if (auto data = live.get<std::optional<std::string>>(0))
          if (auto text = live_notes_search_text(*data))
            append_chunks(meeting.chunks, chunk_text("live_notes", *text, text_chunk_chars));
    }
    return std::optional<MeetingChunks>(std::move(meeting));
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<void, std::string> index_meeting(database::ConnectionPool& pool, const std::string& meeting_id,
                                               const std::string& title, const std::vector<SearchChunk>& chunks) {
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    // Ids only grow, never given twice: the term lists take every chunk above the last id they
    // looked at as added since.
    std::int64_t last_id = 0;
    std::int64_t removed_known = 0;
    {
      auto state = connection->query(
          "SELECT max(coalesce((SELECT max(id) FROM search_chunks), 0), coalesce(s.last_chunk_id, 0)), "
          "(SELECT count(*) FROM search_chunks WHERE meeting_id = ? AND id <= coalesce(s.built_through, -1)) "
          "FROM (SELECT 1) LEFT JOIN search_list_state s ON s.id = 1",
          meeting_id);
      state.step();
      last_id = state.get<std::int64_t>(0);
      removed_known = state.get<std::int64_t>(1);
    }
    // The FTS rows are found through the chunk rows, so they go first.
    connection->execute("DELETE FROM search_fts WHERE rowid IN (SELECT id FROM search_chunks WHERE meeting_id = ?)",
                        meeting_id);
    connection->execute("DELETE FROM search_chunks WHERE meeting_id = ?", meeting_id);
    auto analysed_title = analyze_search_text(title);
    std::map<std::string, std::int64_t> next_seq;
    for (const auto& chunk : chunks) {
      std::optional<std::string> segment_ids;
      if (!chunk.segment_ids.empty()) segment_ids = nlohmann::json(chunk.segment_ids).dump();
      auto chunk_id = ++last_id;
      connection->execute(
          "INSERT INTO search_chunks (id, meeting_id, kind, seq, text, start_time, end_time, segment_ids, segment_spans) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
          chunk_id, meeting_id, chunk.kind, next_seq[chunk.kind]++, chunk.text, chunk.start_time, chunk.end_time,
          segment_ids, segment_spans_json(chunk.segment_spans));
      connection->execute("INSERT INTO search_fts (rowid, body, title) VALUES (?, ?, ?)", chunk_id,
                          analyze_search_text(chunk.text), analysed_title);
    }
    connection->execute(
        "UPDATE search_list_state SET last_chunk_id = max(last_chunk_id, ?), removed_since = removed_since + ? "
        "WHERE id = 1",
        last_id, removed_known);
    transaction.commit();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

std::expected<SyncOutcome, std::string> sync_one_meeting(database::ConnectionPool& pool, const std::string& meeting_id) {
  try {
    auto connection = pool.acquire();
    connection->execute("DELETE FROM search_dirty WHERE meeting_id = ?", meeting_id);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  auto rebuilt = [&]() -> std::expected<SyncOutcome, std::string> {
    auto collected = collect_meeting_chunks(pool, meeting_id);
    if (!collected) return std::unexpected(collected.error());
    if (!*collected) {
      if (auto removed = index_meeting(pool, meeting_id, "", {}); !removed) return std::unexpected(removed.error());
      return SyncOutcome::removed;
    }
    if (auto indexed = index_meeting(pool, meeting_id, (*collected)->title, (*collected)->chunks); !indexed)
      return std::unexpected(indexed.error());
    return SyncOutcome::indexed;
  }();
  if (!rebuilt) {
    try {
      auto connection = pool.acquire();
      connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", meeting_id);
    } catch (const std::exception& error) {
      LOG_ERROR(index_target, "Failed to queue meeting {} again for the search index: {}; it keeps its previous chunks until something queues it again",
                meeting_id, error.what());
    }
  }
  return rebuilt;
}

namespace {

// Drains the queue; the caller holds the lock.
std::expected<SyncCounts, std::string> drain_queue(database::ConnectionPool& pool) {
  SyncCounts counts;
  std::set<std::string> failed;
  std::int64_t queued = 0;
  int reported_tenths = 0;
  for (;;) {
    std::vector<std::string> batch;
    try {
      auto connection = pool.acquire();
      if (queued == 0) {
        auto count = connection->query("SELECT count(*) FROM search_dirty");
        count.step();
        queued = std::max<std::int64_t>(count.get<std::int64_t>(0), 1);
        if (queued >= reported_run) LOG_INFO(index_target, "Search index: {} meetings to index", queued);
      }
      auto rows = connection->query("SELECT meeting_id FROM search_dirty LIMIT ?", std::int64_t{queue_batch});
      while (rows.step()) batch.push_back(rows.get<std::string>(0));
    } catch (const std::exception& error) {
      return std::unexpected(lookup_message_current_language("search.queueUnreadable", {{"error", error.what()}}));
    }
    std::erase_if(batch, [&](const std::string& id) { return failed.contains(id); });
    if (batch.empty()) break;
    for (const auto& id : batch) {
      auto outcome = sync_one_meeting(pool, id);
      if (!outcome) {
        LOG_WARN(index_target, "Search index: meeting could not be indexed: {}", outcome.error());
        failed.insert(id);
      } else if (*outcome == SyncOutcome::indexed) {
        ++counts.indexed;
      } else {
        ++counts.removed;
      }
      std::this_thread::yield();
    }
    if (queued >= reported_run) {
      auto done = static_cast<std::int64_t>(counts.indexed + counts.removed);
      int tenths = static_cast<int>(std::min<std::int64_t>(done * 10 / queued, 9));
      if (tenths > reported_tenths) {
        reported_tenths = tenths;
        LOG_INFO(index_target, "Search index: {} of {} meetings indexed", done, queued);
      }
    }
  }
  return counts;
}

}  // namespace

std::expected<SyncCounts, std::string> sync_index(database::ConnectionPool& pool) {
  std::lock_guard lock(index_sync_lock());
  return drain_queue(pool);
}

std::expected<SyncCounts, std::string> catch_up_index(database::ConnectionPool& pool) {
  std::unique_lock lock(index_sync_lock(), std::defer_lock);
  if (!lock.try_lock_for(search_wait)) return SyncCounts{};
  return drain_queue(pool);
}

std::expected<SyncCounts, std::string> reindex_all_meetings(database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT id FROM meetings");
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT DISTINCT meeting_id FROM search_chunks");
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return sync_index(pool);
}

std::expected<SearchIndexStatus, std::string> search_index_status(database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(
        "SELECT (SELECT COUNT(DISTINCT meeting_id) FROM search_chunks), (SELECT COUNT(*) FROM search_chunks), "
        "(SELECT COUNT(*) FROM search_dirty)");
    row.step();
    return SearchIndexStatus{row.get<std::int64_t>(0), row.get<std::int64_t>(1), row.get<std::int64_t>(2)};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

namespace {

std::string search_failed(const std::string& cause) {
  return lookup_message_current_language("search.failed", {{"error", cause}});
}

}  // namespace

std::expected<SearchResult, std::string> query_meetings(database::ConnectionPool& pool, std::string_view query,
                                                        const SearchFilters& filters, Date today) {
  if (auto synced = catch_up_index(pool); !synced) return std::unexpected(synced.error());
  SearchResult result;
  result.terms = extract_query_terms(query);
  result.date_range = inferred_date_range(query, filters, today);
  if (!result.date_range) {
    auto hits = run_ranked_chunk_query(pool, result.terms, filters);
    if (!hits) return std::unexpected(search_failed(hits.error()));
    result.hits = std::move(*hits);
    return result;
  }
  auto narrowed = filters;
  narrowed.date_from = format_rfc3339_utc(result.date_range->start);
  narrowed.date_to = format_rfc3339_utc(result.date_range->end);
  auto hits = run_ranked_chunk_query(pool, result.terms, narrowed);
  if (!hits) return std::unexpected(search_failed(hits.error()));
  if (hits->empty()) {
    hits = run_ranked_chunk_query(pool, result.terms, filters);
    if (!hits) return std::unexpected(search_failed(hits.error()));
    result.date_range_relaxed = true;
  }
  result.hits = std::move(*hits);
  return result;
}

std::expected<std::vector<SearchHit>, std::string> search_meeting_chunks(database::ConnectionPool& pool,
                                                                        std::string_view question,
                                                                        const SearchFilters& filters) {
  if (auto synced = catch_up_index(pool); !synced) return std::unexpected(synced.error());
  auto hits = run_ranked_chunk_query(pool, extract_query_terms(question), filters);
  if (!hits) return std::unexpected(search_failed(hits.error()));
  return hits;
}

}  // namespace tovrinax::meeting_search
