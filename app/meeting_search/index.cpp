#include "meeting_search/index.hpp"

#include "core/log.hpp"
#include "database/sqlite/pool.hpp"
#include "database/sqlite/sqlite.hpp"
#include "meeting_search/text_analysis.hpp"
#include "meeting_search/unicode_text.hpp"
#include "records/caught.hpp"
#include "text/messages.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace tovrinax::meeting_search {
namespace {

constexpr std::string_view index_target = "app_lib::meeting_search::index";
constexpr std::size_t text_chunk_chars = 400;
// A run takes this many meetings off the queue at a time, and writes their chunks in
// transactions of at most `chunks_per_transaction` chunks (at least one meeting): each commit
// costs the full-text index a new segment and a merge step, and the file a sync and a
// checkpoint, so a bulk rebuild shares them among many meetings, while another writer (a
// recording's lines) waits well under a second for a transaction.
constexpr int queue_batch = 200;
constexpr std::size_t chunks_per_transaction = 8000;
// The run's writing connection, for the run: a page cache (in KiB) that keeps a transaction's
// pages and the merged segments in memory instead of spilling and reading them back (the default
// is 2 MB), and in a bulk run the log, copied into the database file beside the writes, started
// again once it holds this many pages (about 64 MB; see Checkpointer). The connection's own
// settings are restored when the run ends.
constexpr std::int64_t writer_cache_kib = 64 * 1024;
constexpr int writer_checkpoint_pages = 16000;
// How long a checkpoint that lets the log start again waits for a reader of the log to finish
// (the run's own readers read a meeting in milliseconds); past it, the log goes on growing until
// the next commit's.
constexpr auto restart_wait = std::chrono::milliseconds(1000);

// How a full-text table merges its segments (FTS5 keeps these in the table). A commit writes the
// terms it gathered as a new segment (and one more each time they pass the hash size); as usual,
// four segments of a level are merged into one of the next as writes go on, so each term is
// rewritten once for every level, a cost that grows faster than the library. A run of many
// meetings (the index from nothing) gathers a whole transaction's terms (a transaction of
// `chunks_per_transaction` chunks holds well under 32 MB of them), merges nothing while it writes
// (below two thousand segments, the most a table holds), and merges every segment into one at the
// end, a single pass over the index. The usual settings are FTS5's own defaults.
struct MergeSettings {
  int automerge;
  int crisismerge;
  std::int64_t hashsize;
};
constexpr MergeSettings usual_merging{4, 16, 1 << 20};
constexpr MergeSettings bulk_merging{0, 1999, 32 << 20};
constexpr MergeSettings replacing_merging{0, 64, 32 << 20};
constexpr std::array<std::string_view, 2> full_text_tables{"search_fts", "search_chars"};
// The end's merge writes this many pages (of about 4 KB) a transaction, so that another writer
// waits for it about as long as for a batch of meetings.
constexpr int merge_step_pages = 2000;
// A bulk run of more batches than this merges what it has written so far, and again each time it
// has written as much as it had then: a table never nears its most segments, and the merges
// together rewrite each term a few times at most however large the library.
constexpr std::int64_t batches_before_merge = 1000;
// A run that replaces the chunks of this many meetings or more (the rebuild after an upgrade that
// makes a table anew and keeps the chunks) merges nothing as it writes either, but a level of 64
// segments at once: FTS5's crisis merge keeps the segments of a run that merges nothing below the
// most a table holds only while they hold no deletes, and a bulk run whose segments held deletes
// failed with "database or disk is full" after about two thousand of them, every later meeting
// staying queued. Merged 64 at a time, each term is rewritten about twice in a library of a
// thousand segments, against five times merged four at a time as usual.
constexpr std::int64_t most_replaced_in_bulk = 250;


// One run of the queue of a database at a time, kept by its pool.
struct IndexSyncLock {
  std::timed_mutex lock;
};

std::timed_mutex& index_sync_lock(database::ConnectionPool& pool) { return pool.kept<IndexSyncLock>()->lock; }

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

namespace {

// A meeting's chunks as the index stores them, analysed and encoded ahead of the write.
struct PreparedChunk {
  const SearchChunk* chunk;
  std::optional<std::string> segment_ids;
  std::optional<std::string> segment_spans;
  std::string body;        // the analysed text
  std::string characters;  // its CJK characters one by one
};

struct PreparedMeeting {
  std::string id;
  std::optional<MeetingChunks> meeting;  // none: the meeting is gone or in the trash
  std::string analysed_title;
  std::string title_characters;
  std::vector<PreparedChunk> chunks;
};

void prepare_chunks(PreparedMeeting& prepared, const std::string& title, const std::vector<SearchChunk>& chunks) {
  prepared.analysed_title = analyze_search_text(title);
  prepared.title_characters = cjk_characters_text(title);
  prepared.chunks.clear();
  prepared.chunks.reserve(chunks.size());
  for (const auto& chunk : chunks) {
    PreparedChunk out{&chunk, std::nullopt, segment_spans_json(chunk.segment_spans), analyze_search_text(chunk.text),
                      cjk_characters_text(chunk.text)};
    if (!chunk.segment_ids.empty()) out.segment_ids = nlohmann::json(chunk.segment_ids).dump();
    prepared.chunks.push_back(std::move(out));
  }
}

// What a meeting's chunks were before a run writes it again, read before they are removed.
struct EarlierChunks {
  std::int64_t count = 0;
  std::int64_t known_to_lists = 0;  // of them, the chunks the term lists know
};

// Writes the meeting's chunks inside the caller's transaction, after its earlier chunks were
// removed (remove_earlier_chunks), each with the id after `last_id`; throws on a database error.
void write_prepared(database::Connection& connection, const std::string& meeting_id, const PreparedMeeting& prepared,
                    const EarlierChunks& earlier, std::int64_t& last_id) {
  std::map<std::string, std::int64_t> next_seq;
  auto chunk_row = connection.prepare(
      "INSERT INTO search_chunks (id, meeting_id, kind, seq, text, start_time, end_time, segment_ids, segment_spans) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  auto fts_row = connection.prepare("INSERT INTO search_fts (rowid, body, title) VALUES (?, ?, ?)");
  auto characters_row = connection.prepare("INSERT INTO search_chars (rowid, body, title) VALUES (?, ?, ?)");
  for (const auto& prepared_chunk : prepared.chunks) {
    const SearchChunk& chunk = *prepared_chunk.chunk;
    auto chunk_id = ++last_id;
    chunk_row.reset();
    chunk_row.bind_all(chunk_id, meeting_id, chunk.kind, next_seq[chunk.kind]++, chunk.text, chunk.start_time,
                       chunk.end_time, prepared_chunk.segment_ids, prepared_chunk.segment_spans);
    chunk_row.run();
    fts_row.reset();
    fts_row.bind_all(chunk_id, prepared_chunk.body, prepared.analysed_title);
    fts_row.run();
    if (!prepared_chunk.characters.empty() || !prepared.title_characters.empty()) {
      characters_row.reset();
      characters_row.bind_all(chunk_id, prepared_chunk.characters, prepared.title_characters);
      characters_row.run();
    }
  }
  // The index's totals change with this meeting's chunks, so its status never counts them all.
  const auto written = static_cast<std::int64_t>(prepared.chunks.size());
  connection.execute(
      "UPDATE search_list_state SET last_chunk_id = max(last_chunk_id, ?1), removed_since = removed_since + ?2, "
      "chunk_count = chunk_count + ?3 - ?4, meeting_count = meeting_count + (?3 > 0) - (?4 > 0) WHERE id = 1",
      last_id, earlier.known_to_lists, written, earlier.count);
}

}  // namespace

namespace {

// "?,?,…" for `count` values.
std::string placeholders(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i ? ",?" : "?";
  return marks;
}

// Runs `sql` with the ids bound in order.
void execute_for_ids(database::Connection& connection, const std::string& sql, const std::vector<std::string>& ids) {
  auto statement = connection.prepare(sql);
  for (std::size_t i = 0; i < ids.size(); ++i) statement.bind(static_cast<int>(i + 1), ids[i]);
  statement.run();
}

// Removes the earlier chunks of the meetings about to be written, inside the caller's
// transaction, and returns each meeting's in order, with the highest chunk id given so far (ids
// only grow, never given twice: the term lists take every chunk above the last id they looked at
// as added since). Each table loses the meetings' rows in one statement, before any is written: a
// statement that may change several rows has every full-text table of the transaction write the
// terms it holds in memory out as a segment of their own, so a delete for each meeting between
// the writes made a segment a meeting instead of one for many, and a rebuild that replaces a
// library's chunks (after an upgrade) merged for ever or, merging nothing, ran out of segments.
std::int64_t remove_earlier_chunks(database::Connection& connection, const std::vector<std::string>& ids,
                                   std::vector<EarlierChunks>& earlier) {
  earlier.assign(ids.size(), {});
  std::int64_t last_id = 0;
  {
    auto state = connection.query(
        "SELECT max(coalesce((SELECT max(id) FROM search_chunks), 0), coalesce(s.last_chunk_id, 0)) "
        "FROM (SELECT 1) LEFT JOIN search_list_state s ON s.id = 1");
    state.step();
    last_id = state.get<std::int64_t>(0);
  }
  auto counts = connection.prepare(
      "SELECT (SELECT count(*) FROM search_chunks WHERE meeting_id = ?1), "
      "(SELECT count(*) FROM search_chunks WHERE meeting_id = ?1 AND id <= "
      "coalesce((SELECT built_through FROM search_list_state WHERE id = 1), -1))");
  bool any = false, known = false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    counts.reset();
    counts.bind(1, ids[i]);
    if (counts.step()) earlier[i] = {counts.get<std::int64_t>(0), counts.get<std::int64_t>(1)};
    any = any || earlier[i].count > 0;
    known = known || earlier[i].known_to_lists > 0;
  }
  // Meetings with no chunks yet (every meeting of an index made from nothing) skip the deletes.
  if (!any) return last_id;
  const auto marks = placeholders(ids.size());
  const auto of_meetings = "(SELECT id FROM search_chunks WHERE meeting_id IN (" + marks + "))";
  // The chunks the term lists know are noted as gone, so a term's chunks are counted exactly.
  if (known)
    execute_for_ids(connection,
                    "INSERT OR IGNORE INTO search_removed_chunks (chunk_id) SELECT id FROM search_chunks WHERE meeting_id "
                    "IN (" + marks + ") AND id <= (SELECT built_through FROM search_list_state WHERE id = 1)",
                    ids);
  // The full-text rows are found through the chunk rows, so they go first.
  execute_for_ids(connection, "DELETE FROM search_fts WHERE rowid IN " + of_meetings, ids);
  execute_for_ids(connection, "DELETE FROM search_chars WHERE rowid IN " + of_meetings, ids);
  execute_for_ids(connection, "DELETE FROM search_chunks WHERE meeting_id IN (" + marks + ")", ids);
  return last_id;
}

// Takes the meetings off the queue, marked as taken until their chunks are written: a run that
// is killed in between leaves the marks, and the next run queues those meetings again. A change
// from now on queues its meeting again.
void take_off_queue(database::Connection& connection, const std::vector<std::string>& ids) {
  const auto marks = placeholders(ids.size());
  database::Transaction transaction(connection, database::Transaction::Begin::immediate);
  execute_for_ids(connection,
                  "INSERT OR IGNORE INTO search_taken (meeting_id) SELECT meeting_id FROM search_dirty "
                  "WHERE meeting_id IN (" + marks + ")",
                  ids);
  execute_for_ids(connection, "DELETE FROM search_dirty WHERE meeting_id IN (" + marks + ")", ids);
  transaction.commit();
}

// The meetings a run taken before this one left unwritten (it was killed, or could not queue a
// failed meeting again) go back on the queue.
void queue_taken_again(database::ConnectionPool& pool) {
  auto connection = pool.acquire();
  {
    auto any = connection->query("SELECT EXISTS (SELECT 1 FROM search_taken)");
    if (!any.step() || any.get<std::int64_t>(0) == 0) return;
  }
  database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
  connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT meeting_id FROM search_taken");
  connection->execute("DELETE FROM search_taken");
  transaction.commit();
}

void queue_again(database::ConnectionPool& pool, const std::string& meeting_id) {
  try {
    auto connection = pool.acquire();
    database::Transaction transaction(*connection, database::Transaction::Begin::immediate);
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) VALUES (?)", meeting_id);
    connection->execute("DELETE FROM search_taken WHERE meeting_id = ?", meeting_id);
    transaction.commit();
  } catch (const std::exception& error) {
    LOG_ERROR(index_target, "Failed to queue meeting {} again for the search index: {}; it keeps its previous chunks until the next run queues it again",
              meeting_id, error.what());
  }
}

}  // namespace

namespace {

// The workers of one run: each takes the next meeting of a batch, reads and cuts it and analyses
// its chunks; the run writes the batch.
class Preparers {
 public:
  Preparers(database::ConnectionPool& pool, std::size_t workers, const std::function<void()>& on_thread_start)
      : pool_(pool) {
    for (std::size_t w = 0; w < workers; ++w)
      threads_.emplace_back([this, on_thread_start](std::stop_token stop) {
        if (on_thread_start) on_thread_start();
        work(stop);
      });
  }
  ~Preparers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

  // Reads and prepares every meeting of the batch, on the workers; in the batch's order.
  std::vector<std::expected<PreparedMeeting, std::string>> prepare(const std::vector<std::string>& ids) {
    std::vector<std::expected<PreparedMeeting, std::string>> out(ids.size(), std::unexpected(std::string()));
    std::unique_lock lock(mutex_);
    batch_ = &ids;
    results_ = &out;
    next_ = 0;
    left_ = ids.size();
    wake_.notify_all();
    done_.wait(lock, [&] { return left_ == 0; });
    batch_ = nullptr;
    results_ = nullptr;
    return out;
  }

 private:
  void work(std::stop_token) {
    for (;;) {
      std::size_t index = 0;
      const std::vector<std::string>* batch = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || (batch_ && next_ < batch_->size()); });
        if (stopping_) return;
        index = next_++;
        batch = batch_;
      }
      auto prepared = prepare_one((*batch)[index]);
      std::lock_guard lock(mutex_);
      (*results_)[index] = std::move(prepared);
      if (--left_ == 0) done_.notify_all();
    }
  }

  std::expected<PreparedMeeting, std::string> prepare_one(const std::string& id) {
    try {
      auto collected = TRY(collect_meeting_chunks(pool_, id));
      PreparedMeeting prepared{id, std::move(collected), {}, {}, {}};
      if (prepared.meeting) prepare_chunks(prepared, prepared.meeting->title, prepared.meeting->chunks);
      return prepared;
    } catch (const std::exception& error) {
      return std::unexpected(std::string(error.what()));
    }
  }

  database::ConnectionPool& pool_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::vector<std::string>* batch_ = nullptr;
  std::vector<std::expected<PreparedMeeting, std::string>>* results_ = nullptr;
  std::size_t next_ = 0, left_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: stopped and joined first
};

void set_merging(database::Connection& connection, const MergeSettings& settings) {
  database::Transaction transaction(connection, database::Transaction::Begin::immediate);
  for (auto table : full_text_tables)
    for (const auto& [name, value] : {std::pair<const char*, std::int64_t>{"automerge", settings.automerge},
                                      {"crisismerge", settings.crisismerge},
                                      {"hashsize", settings.hashsize}})
      connection.execute(fmt::format("INSERT INTO {0} ({0}, rank) VALUES (?, ?)", table), name, value);
  transaction.commit();
}

// Whether a full-text table is set to merge nothing: a bulk run was cut short before its merge.
bool left_unmerged(database::Connection& connection) {
  auto row = connection.query(
      "SELECT EXISTS (SELECT 1 FROM search_fts_config WHERE k = 'automerge' AND v = 0) "
      "OR EXISTS (SELECT 1 FROM search_chars_config WHERE k = 'automerge' AND v = 0)");
  return row.step() && row.get<std::int64_t>(0) != 0;
}

// Whether `most_replaced_in_bulk` or more of the meetings queued or taken off the queue have chunks.
bool replaces_many(database::Connection& connection) {
  auto row = connection.query(
      "SELECT count(*) FROM (SELECT 1 FROM (SELECT meeting_id FROM search_dirty UNION SELECT meeting_id FROM search_taken) q "
      "WHERE EXISTS (SELECT 1 FROM search_chunks c WHERE c.meeting_id = q.meeting_id) LIMIT ?)",
      most_replaced_in_bulk);
  return row.step() && row.get<std::int64_t>(0) >= most_replaced_in_bulk;
}

// Merges every segment of both full-text tables into one, a step a transaction: the first step
// puts all of a table's segments on one level and begins their merge, the next go on with it,
// until a step changes nothing (a step that merges writes at least two rows).
void merge_segments(database::Connection& connection) {
  for (auto table : full_text_tables) {
    const auto merge = fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('merge', ?)", table);
    for (int pages = -merge_step_pages;; pages = merge_step_pages) {
      const auto before = sqlite3_total_changes64(connection.handle());
      connection.execute(merge, std::int64_t{pages});
      if (sqlite3_total_changes64(connection.handle()) - before < 2) break;
    }
  }
}

// Copies a bulk run's writes from the log into the database file beside the writer, a
// checkpoint after each of its commits, so the writer never waits for the copying (run by a
// commit, the queue's take after each batch, a checkpoint copied the batch before the next one's
// write began: a seventh of the run's time at 100,000 meetings). A checkpoint beside writes never
// finds the log copied in full, and a log starts again from its beginning only then, so it would
// grow by every transaction: once the log holds `writer_checkpoint_pages` pages, the writer waits
// after its commit for a checkpoint that copies the rest and waits for the log's readers to
// finish (a restart), and the log stays within about that size.
class Checkpointer {
 public:
  explicit Checkpointer(database::ConnectionPool& pool) : connection_(pool.acquire()) {
    connection_->set_busy_timeout(restart_wait);
    thread_ = std::jthread([this] { run(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // After a commit that left `pages` pages in the log: a checkpoint beside the next writes, or,
  // once the log is long, one that lets it start again, waited for.
  void committed(int pages) {
    std::unique_lock lock(mutex_);
    ++asked_;
    if (pages >= writer_checkpoint_pages) {
      restart_asked_ = asked_;
      wake_.notify_all();
      done_.wait(lock, [&] { return stopping_ || restarted_ >= restart_asked_; });
    } else {
      wake_.notify_all();
    }
  }

 private:
  void run() {
    for (;;) {
      bool restart = false;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || asked_ > checked_; });
        if (stopping_) return;
        checked_ = asked_;
        restart = restart_asked_ > restarted_;
      }
      // A checkpoint that cannot run (another is running, or a reader stays past the wait) is
      // left to the next commit's.
      sqlite3_wal_checkpoint_v2(connection_->handle(), nullptr,
                                restart ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      if (!restart) continue;
      {
        std::lock_guard lock(mutex_);
        restarted_ = checked_;
      }
      done_.notify_all();
    }
  }

  database::PooledConnection connection_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t asked_ = 0, checked_ = 0, restart_asked_ = 0, restarted_ = 0;
  bool stopping_ = false;
  std::jthread thread_;  // last: joined first
};

int after_commit(void* checkpointer, sqlite3*, const char*, int pages) {
  static_cast<Checkpointer*>(checkpointer)->committed(pages);
  return SQLITE_OK;
}

// The connection a run writes through, held for the whole run with its settings for the run.
class RunWriter {
 public:
  // `bulk`: the run writes many meetings (or finishes one that was cut short), merging its
  // segments once they are all written.
  RunWriter(database::ConnectionPool& pool, bool bulk) : connection_(pool.acquire()) {
    previous_cache_ = setting("cache_size");
    previous_checkpoint_ = setting("wal_autocheckpoint");
    connection_->execute(fmt::format("PRAGMA cache_size = {}", -writer_cache_kib));
    try {
      const bool unmerged = left_unmerged(*connection_);
      const bool replacing = replaces_many(*connection_);
      bulk_ = bulk || unmerged || replacing;
      if (!bulk_) return;
      checkpointer_.emplace(pool);
      sqlite3_wal_hook(connection_->handle(), after_commit, &*checkpointer_);
      set_merging(*connection_, replacing ? replacing_merging : bulk_merging);
    } catch (...) {
      // The connection goes back to the pool now: with its own page cache and checkpoints, not a
      // hook into the checkpointer freed with this run.
      restore();
      throw;
    }
  }

  // After each batch written: a long bulk run merges what it has so far now and then.
  void batch_written() {
    if (!bulk_ || ++batches_ - merged_at_ < std::max(batches_before_merge, merged_at_)) return;
    merged_at_ = batches_;
    try {
      merge_segments(*connection_);
    } catch (const std::exception& error) {
      LOG_WARN(index_target, "Search index: the segments written so far stay apart until the end of the run: {}",
               error.what());
    }
  }

  // Once every batch is written: a bulk run merges its segments and sets the tables to merge as
  // usual. When that fails, the tables keep the bulk settings, and the next run merges them.
  void finish() {
    if (!bulk_) return;
    try {
      merge_segments(*connection_);
      set_merging(*connection_, usual_merging);
      bulk_ = false;
    } catch (const std::exception& error) {
      LOG_WARN(index_target, "Search index: the segments of this run are merged by the next one: {}", error.what());
    }
  }
  ~RunWriter() { restore(); }
  RunWriter(const RunWriter&) = delete;
  RunWriter& operator=(const RunWriter&) = delete;

  database::Connection& connection() { return *connection_; }

 private:
  void restore() noexcept {
    // The connection's own checkpoints again, in place of the checkpointer's hook.
    if (checkpointer_) sqlite3_wal_autocheckpoint(connection_->handle(), static_cast<int>(previous_checkpoint_));
    try {
      connection_->execute(fmt::format("PRAGMA cache_size = {}", previous_cache_));
    } catch (const std::exception& error) {
      LOG_WARN(index_target, "Search index: the writing connection keeps the run's page cache: {}", error.what());
    }
  }
  std::int64_t setting(const char* name) {
    auto row = connection_->query(std::string("PRAGMA ") + name);
    row.step();
    return row.get<std::int64_t>(0);
  }

  database::PooledConnection connection_;
  std::optional<Checkpointer> checkpointer_;  // a bulk run's
  std::int64_t previous_cache_ = 0;
  std::int64_t previous_checkpoint_ = 0;
  bool bulk_ = false;
  std::int64_t batches_ = 0, merged_at_ = 0;
};

// Writes the prepared meetings of a batch, a transaction for each run of meetings of at most
// `chunks_per_transaction` chunks, their marks of being taken removed in the same transaction;
// when a transaction fails, each of its meetings in a transaction of its own, so one meeting's
// failure costs no other meeting its rebuild.
std::vector<std::optional<std::string>> write_batch(database::Connection& connection,
                                                    const std::vector<const PreparedMeeting*>& meetings) {
  std::vector<std::optional<std::string>> failures(meetings.size());
  std::vector<EarlierChunks> earlier;
  // Writes meetings [first, end) in one transaction; throws on a database error.
  auto write_in_one = [&](std::size_t first, std::size_t end) {
    database::Transaction transaction(connection, database::Transaction::Begin::immediate);
    std::vector<std::string> ids;
    for (std::size_t i = first; i < end; ++i) ids.push_back(meetings[i]->id);
    auto last_id = remove_earlier_chunks(connection, ids, earlier);
    for (std::size_t i = first; i < end; ++i)
      write_prepared(connection, meetings[i]->id, *meetings[i], earlier[i - first], last_id);
    execute_for_ids(connection, "DELETE FROM search_taken WHERE meeting_id IN (" + placeholders(ids.size()) + ")", ids);
    transaction.commit();
  };
  auto write_together = [&](std::size_t first, std::size_t end) {
    try {
      write_in_one(first, end);
      return;
    } catch (const std::exception&) {
      // Told apart below, meeting by meeting.
    }
    for (std::size_t i = first; i < end; ++i) {
      try {
        write_in_one(i, i + 1);
      } catch (const std::exception& error) {
        failures[i] = error.what();
      }
    }
  };
  std::size_t first = 0, chunks = 0;
  for (std::size_t i = 0; i < meetings.size(); ++i) {
    if (i > first && chunks + meetings[i]->chunks.size() > chunks_per_transaction) {
      write_together(first, i);
      first = i;
      chunks = 0;
    }
    chunks += meetings[i]->chunks.size();
  }
  if (first < meetings.size()) write_together(first, meetings.size());
  return failures;
}

// Drains the queue; the caller holds the lock. Each batch is taken off the queue, read and
// analysed by the workers, and written while the next batch is prepared. A meeting changed while
// its batch is on the way is queued again, and taken again once that batch is written: taken
// twice at once, the first write would clear the mark the second take needs.
std::expected<SyncCounts, std::string> drain_queue(database::ConnectionPool& pool, const SyncTuning& tuning) {
  SyncCounts counts;
  std::set<std::string> failed;
  std::int64_t queued = 0;
  int reported_tenths = 0;
  std::optional<Preparers> preparers;
  std::optional<RunWriter> writer;
  struct Written {
    std::vector<std::expected<PreparedMeeting, std::string>> prepared;
    std::vector<std::optional<std::string>> failures;  // per written meeting, in order
  };
  std::future<Written> writing;
  auto finish_writing = [&] {
    if (!writing.valid()) return;
    Written written = writing.get();
    std::size_t w = 0;
    for (auto& prepared : written.prepared) {
      if (!prepared) continue;
      if (auto& failure = written.failures[w++]) {
        LOG_WARN(index_target, "Search index: meeting could not be indexed: {}", *failure);
        queue_again(pool, prepared->id);
        failed.insert(prepared->id);
      } else if (prepared->meeting) {
        ++counts.indexed;
      } else {
        ++counts.removed;
      }
    }
    if (queued >= reported_run) {
      auto done = static_cast<std::int64_t>(counts.indexed + counts.removed);
      int tenths = static_cast<int>(std::min<std::int64_t>(done * 10 / queued, 9));
      if (tenths > reported_tenths) {
        reported_tenths = tenths;
        LOG_INFO(index_target, "Search index: {} of {} meetings indexed", done, queued);
      }
    }
  };
  try {
    queue_taken_again(pool);
  } catch (const std::exception& error) {
    LOG_WARN(index_target, "Search index: the meetings an earlier run left unwritten wait for the next run: {}",
             error.what());
  }
  // The next meetings of the queue, taken off it; an error: the queue cannot be read.
  auto take_batch = [&]() -> std::expected<std::vector<std::string>, std::string> {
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
        auto rows = connection->query(
            "SELECT meeting_id FROM search_dirty d WHERE NOT EXISTS "
            "(SELECT 1 FROM search_taken t WHERE t.meeting_id = d.meeting_id) LIMIT ?",
            std::int64_t{queue_batch});
        while (rows.step()) batch.push_back(rows.get<std::string>(0));
      } catch (const std::exception& error) {
        return std::unexpected(lookup_message(tuning.language, "search.queueUnreadable", {{"error", error.what()}}));
      }
      std::erase_if(batch, [&](const std::string& id) { return failed.contains(id); });
      if (batch.empty()) return batch;
      // Off the queue before they are read: a change from now on queues its meeting again.
      try {
        auto connection = pool.acquire();
        take_off_queue(*connection, batch);
        return batch;
      } catch (const std::exception& error) {
        for (const auto& id : batch) {
          LOG_WARN(index_target, "Search index: meeting could not be indexed: {}", error.what());
          failed.insert(id);
        }
      }
    }
  };
  auto batch = take_batch();
  for (;;) {
    if (!batch) {
      finish_writing();
      return std::unexpected(batch.error());
    }
    if (batch->empty()) {
      if (!writing.valid()) break;
      finish_writing();  // what is left may be meetings of the batch being written, changed since
      batch = take_batch();
      continue;
    }
    if (!preparers) preparers.emplace(pool, std::max<std::size_t>(1, tuning.workers), tuning.on_thread_start);
    auto prepared = preparers->prepare(*batch);
    finish_writing();
    if (!writer) {
      try {
        writer.emplace(pool, queued >= tuning.bulk_from);
      } catch (const std::exception& error) {
        for (const auto& id : *batch) queue_again(pool, id);
        return std::unexpected(lookup_message(tuning.language, "search.queueUnreadable", {{"error", error.what()}}));
      }
    }
    for (std::size_t i = 0; i < batch->size(); ++i)
      if (!prepared[i]) {
        LOG_WARN(index_target, "Search index: meeting could not be indexed: {}", prepared[i].error());
        queue_again(pool, (*batch)[i]);
        failed.insert((*batch)[i]);
      }
    // The next batch is taken off the queue before this one's write begins: taken during the
    // write, it would wait for the write's commit, and the workers would prepare nothing while
    // the batch is written.
    auto next = take_batch();
    writing = std::async(std::launch::async, [&writer = *writer, on_start = tuning.on_thread_start,
                                              prepared = std::move(prepared)]() mutable {
      if (on_start) on_start();
      std::vector<const PreparedMeeting*> meetings;
      for (const auto& one : prepared)
        if (one) meetings.push_back(&*one);
      auto failures = write_batch(writer.connection(), meetings);
      writer.batch_written();
      return Written{std::move(prepared), std::move(failures)};
    });
    batch = std::move(next);
  }
  finish_writing();
  // A bulk run killed once it had written every meeting, in its merge, left nothing queued.
  if (!writer) {
    try {
      bool unmerged = false;
      {
        auto connection = pool.acquire();
        unmerged = left_unmerged(*connection);
      }
      if (unmerged) writer.emplace(pool, true);
    } catch (const std::exception& error) {
      LOG_WARN(index_target, "Search index: the segments of an earlier run are merged by the next one: {}", error.what());
    }
  }
  if (writer) writer->finish();
  return counts;
}

}  // namespace

std::expected<SyncCounts, std::string> sync_index(database::ConnectionPool& pool, const SyncTuning& tuning) {
  std::lock_guard lock(index_sync_lock(pool));
  return drain_queue(pool, tuning);
}

std::expected<SyncCounts, std::string> catch_up_index(InterfaceLanguage language, database::ConnectionPool& pool) {
  std::unique_lock lock(index_sync_lock(pool), std::defer_lock);
  if (!lock.try_lock_for(search_wait)) return SyncCounts{};
  return drain_queue(pool, {.language = language});
}

std::expected<SyncCounts, std::string> reindex_all_meetings(database::ConnectionPool& pool, const SyncTuning& tuning) {
  try {
    auto connection = pool.acquire();
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT id FROM meetings");
    connection->execute("INSERT OR IGNORE INTO search_dirty (meeting_id) SELECT DISTINCT meeting_id FROM search_chunks");
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  return sync_index(pool, tuning);
}

std::expected<SearchIndexStatus, std::string> search_index_status(database::ConnectionPool& pool) {
  try {
    auto connection = pool.acquire();
    auto row = connection->query(std::string(search_index_status_query));
    if (row.step())
      return SearchIndexStatus{row.get<std::int64_t>(0), row.get<std::int64_t>(1), row.get<std::int64_t>(2)};
    // Without the index's bookkeeping row nothing keeps the totals: they are counted.
    auto counted = connection->query(
        "SELECT (SELECT COUNT(DISTINCT meeting_id) FROM search_chunks), (SELECT COUNT(*) FROM search_chunks), "
        "(SELECT COUNT(*) FROM search_dirty)");
    counted.step();
    return SearchIndexStatus{counted.get<std::int64_t>(0), counted.get<std::int64_t>(1), counted.get<std::int64_t>(2)};
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

namespace {

std::string search_failed(InterfaceLanguage language, const std::string& cause) {
  return lookup_message(language, "search.failed", {{"error", cause}});
}

}  // namespace

std::expected<SearchResult, std::string> query_meetings(InterfaceLanguage language, database::ConnectionPool& pool,
                                                        std::string_view query, const SearchFilters& filters, Date today) {
  TRY(catch_up_index(language, pool));
  SearchResult result;
  result.terms = extract_query_terms(query);
  const auto phrases = number_phrases(query);
  result.date_range = inferred_date_range(query, filters, today);
  if (!result.date_range) {
    auto hits = run_ranked_chunk_query(pool, result.terms, filters, default_search_tuning, phrases);
    if (!hits) return std::unexpected(search_failed(language, hits.error()));
    result.hits = std::move(*hits);
    return result;
  }
  auto narrowed = filters;
  narrowed.date_from = format_rfc3339_utc(result.date_range->start);
  narrowed.date_to = format_rfc3339_utc(result.date_range->end);
  auto hits = run_ranked_chunk_query(pool, result.terms, narrowed, default_search_tuning, phrases);
  if (!hits) return std::unexpected(search_failed(language, hits.error()));
  if (hits->empty()) {
    hits = run_ranked_chunk_query(pool, result.terms, filters, default_search_tuning, phrases);
    if (!hits) return std::unexpected(search_failed(language, hits.error()));
    result.date_range_relaxed = true;
  }
  result.hits = std::move(*hits);
  return result;
}

std::expected<std::vector<SearchHit>, std::string> search_meeting_chunks(database::ConnectionPool& pool,
                                                                        std::string_view question,
                                                                        const SearchFilters& filters) {
  TRY(catch_up_index(InterfaceLanguage::en, pool));
  auto hits = run_ranked_chunk_query(pool, extract_query_terms(question), filters, default_search_tuning,
                                     number_phrases(question));
  if (!hits) return std::unexpected(search_failed(InterfaceLanguage::en, hits.error()));
  return hits;
}

}  // namespace tovrinax::meeting_search
