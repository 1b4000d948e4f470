#include "database/library_index.hpp"

#include "core/log.hpp"
#include "database/sqlite/pool.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <string>
#include <limits>
#include <optional>

namespace tovrinax::database {

namespace {

// One row per meeting whose segments were inserted, deleted or re-timed, with a sequence number
// that only grows (AUTOINCREMENT: a number is never handed out twice), so a reader remembers the
// last number it saw and reads what changed since. A meeting's older row is replaced, so the log
// holds at most one row per meeting ever touched.
constexpr std::string_view duration_changes_sql = R"(
CREATE TABLE IF NOT EXISTS duration_changes (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_duration_changes_meeting ON duration_changes(meeting_id);

CREATE TRIGGER IF NOT EXISTS duration_changes_transcript_ins AFTER INSERT ON transcripts
BEGIN
    DELETE FROM duration_changes WHERE meeting_id = NEW.meeting_id;
    INSERT INTO duration_changes (meeting_id) VALUES (NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS duration_changes_transcript_upd
AFTER UPDATE OF audio_start_time, audio_end_time, duration, meeting_id ON transcripts
BEGIN
    DELETE FROM duration_changes WHERE meeting_id IN (OLD.meeting_id, NEW.meeting_id);
    INSERT INTO duration_changes (meeting_id) VALUES (OLD.meeting_id);
    INSERT INTO duration_changes (meeting_id) SELECT NEW.meeting_id WHERE NEW.meeting_id IS NOT OLD.meeting_id;
END;

CREATE TRIGGER IF NOT EXISTS duration_changes_transcript_del AFTER DELETE ON transcripts
BEGIN
    DELETE FROM duration_changes WHERE meeting_id = OLD.meeting_id;
    INSERT INTO duration_changes (meeting_id) VALUES (OLD.meeting_id);
END;

-- The last segment's end of every meeting that has one above 0, as of the change log's number in
-- transcript_ends_state: with the log's later rows it gives every meeting's end without reading
-- the segments again, also after a restart. No state row: not built yet.
CREATE TABLE IF NOT EXISTS transcript_ends (
    meeting_id TEXT PRIMARY KEY,
    end_time REAL NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS transcript_ends_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    applied_through INTEGER NOT NULL
);
)";

// The end times kept by triggers, so that no batch of changes, however large, makes a reader go
// through the segments: a segment written raises its meeting's end; a segment that held its
// meeting's end, deleted or re-timed (or moved to another meeting), has the end read again from
// that meeting's segments. A library that had meetings before these triggers has its ends read
// once, in batches of meetings in id order (`built_through`), in the background; until that is
// complete the ends count only up to the change log's number of transcript_ends_state.
// (A REPLACE by another tool deletes a row without its trigger: its meeting may keep a later end
// than its segments have until that meeting is written again.)
constexpr std::string_view kept_ends_sql = R"(
CREATE TABLE IF NOT EXISTS transcript_ends_kept (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    built_through TEXT,
    complete INTEGER NOT NULL DEFAULT 0
);
INSERT INTO transcript_ends_kept (id, built_through, complete)
SELECT 1, NULL, NOT EXISTS (SELECT 1 FROM transcripts) WHERE NOT EXISTS (SELECT 1 FROM transcript_ends_kept);

CREATE TRIGGER IF NOT EXISTS transcript_ends_keep_ins AFTER INSERT ON transcripts
WHEN NEW.meeting_id IS NOT NULL AND COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration) > 0
BEGIN
    UPDATE transcript_ends SET end_time = COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration)
    WHERE meeting_id = NEW.meeting_id AND end_time < COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration);
    INSERT INTO transcript_ends (meeting_id, end_time)
    SELECT NEW.meeting_id, COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration)
    WHERE NOT EXISTS (SELECT 1 FROM transcript_ends WHERE meeting_id = NEW.meeting_id);
END;

CREATE TRIGGER IF NOT EXISTS transcript_ends_keep_del AFTER DELETE ON transcripts
WHEN COALESCE(OLD.audio_end_time, OLD.audio_start_time + OLD.duration) >=
     (SELECT end_time FROM transcript_ends WHERE meeting_id = OLD.meeting_id)
BEGIN
    DELETE FROM transcript_ends WHERE meeting_id = OLD.meeting_id;
    INSERT INTO transcript_ends (meeting_id, end_time)
    SELECT OLD.meeting_id, MAX(COALESCE(audio_end_time, audio_start_time + duration)) FROM transcripts
    WHERE meeting_id = OLD.meeting_id HAVING MAX(COALESCE(audio_end_time, audio_start_time + duration)) > 0;
END;

CREATE TRIGGER IF NOT EXISTS transcript_ends_keep_upd
AFTER UPDATE OF audio_start_time, audio_end_time, duration, meeting_id ON transcripts
BEGIN
    DELETE FROM transcript_ends WHERE meeting_id = OLD.meeting_id
    AND COALESCE(OLD.audio_end_time, OLD.audio_start_time + OLD.duration) >= end_time;
    INSERT INTO transcript_ends (meeting_id, end_time)
    SELECT OLD.meeting_id, MAX(COALESCE(audio_end_time, audio_start_time + duration)) FROM transcripts
    WHERE meeting_id = OLD.meeting_id AND NOT EXISTS (SELECT 1 FROM transcript_ends WHERE meeting_id = OLD.meeting_id)
    HAVING MAX(COALESCE(audio_end_time, audio_start_time + duration)) > 0;
    UPDATE transcript_ends SET end_time = COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration)
    WHERE meeting_id = NEW.meeting_id AND end_time < COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration);
    INSERT INTO transcript_ends (meeting_id, end_time)
    SELECT NEW.meeting_id, COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration)
    WHERE NEW.meeting_id IS NOT NULL AND COALESCE(NEW.audio_end_time, NEW.audio_start_time + NEW.duration) > 0
    AND NOT EXISTS (SELECT 1 FROM transcript_ends WHERE meeting_id = NEW.meeting_id);
END;
)";

// The full-text indexes of the segment texts, holding no copy of them (their content is the
// transcripts table): trigrams for words of three characters and more, CJK grams for the shorter
// Chinese, Japanese and Korean words. Rows up to an index's `indexed_through` (by rowid) are in
// it; the builder adds the rest in batches and finally sets the mark past every rowid. Until then
// searches that need it scan. A library from before an index gets the index at its next open,
// empty, and the builder fills it.
struct TextIndex {
  std::string_view table;
  std::string_view progress;
  std::string_view label;
  // Its trigger on a segment inserted, and what that does for every segment of rowid above ?1 and
  // up to ?2 at once.
  std::string_view insert_trigger;
  std::string_view add_rows;
};

constexpr TextIndex trigram_index{
    "transcript_trigrams", "transcript_index_progress", "trigram", "transcript_trigrams_ins",
    "INSERT INTO transcript_trigrams (rowid, transcript) SELECT rowid, transcript FROM transcripts "
    "WHERE rowid > ?1 AND rowid <= ?2 ORDER BY rowid"};
constexpr TextIndex gram_index{
    "transcript_grams", "transcript_gram_progress", "short-word", "transcript_grams_ins",
    "INSERT INTO transcript_gram_changes (row, indexed_text) SELECT rowid, NULL FROM transcripts "
    "WHERE rowid > ?1 AND rowid <= ?2 ORDER BY rowid"};
constexpr std::array text_indexes{trigram_index, gram_index};

constexpr std::string_view progress_sql = R"(
CREATE TABLE IF NOT EXISTS {0} (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    indexed_through INTEGER NOT NULL
);
INSERT INTO {0} (id, indexed_through)
SELECT 1, CASE WHEN EXISTS (SELECT 1 FROM transcripts) THEN 0 ELSE 9223372036854775807 END
WHERE NOT EXISTS (SELECT 1 FROM {0});
)";

// The trigram index is written by its triggers, as the trigram tokenizer is SQLite's own.
constexpr std::string_view trigram_sql = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS transcript_trigrams USING fts5(
    transcript,
    content = 'transcripts',
    tokenize = 'trigram',
    columnsize = 0
);

CREATE TRIGGER IF NOT EXISTS transcript_trigrams_ins AFTER INSERT ON transcripts
WHEN NEW.rowid <= (SELECT indexed_through FROM transcript_index_progress)
BEGIN
    INSERT INTO transcript_trigrams (rowid, transcript) VALUES (NEW.rowid, NEW.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcript_trigrams_del AFTER DELETE ON transcripts
WHEN OLD.rowid <= (SELECT indexed_through FROM transcript_index_progress)
BEGIN
    INSERT INTO transcript_trigrams (transcript_trigrams, rowid, transcript) VALUES ('delete', OLD.rowid, OLD.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcript_trigrams_upd AFTER UPDATE OF transcript ON transcripts
BEGIN
    INSERT INTO transcript_trigrams (transcript_trigrams, rowid, transcript)
    SELECT 'delete', OLD.rowid, OLD.transcript WHERE OLD.rowid <= (SELECT indexed_through FROM transcript_index_progress);
    INSERT INTO transcript_trigrams (rowid, transcript)
    SELECT NEW.rowid, NEW.transcript WHERE NEW.rowid <= (SELECT indexed_through FROM transcript_index_progress);
END;
)";

// The short-word index's tokenizer is this program's own, which another tool writing the library
// (the sqlite3 shell) lacks; a trigger naming the index would fail there even when it does not
// fire. So its triggers only log which indexed rows changed, with the text the index holds for
// them, in plain SQL; the program applies the log to the index, and until it has, a search
// counts every logged row among its candidates.
constexpr std::string_view gram_sql = R"(
CREATE VIRTUAL TABLE IF NOT EXISTS transcript_grams USING fts5(
    transcript,
    content = 'transcripts',
    tokenize = 'cjk_grams',
    detail = none,
    columnsize = 0
);

CREATE TABLE IF NOT EXISTS transcript_gram_changes (
    seq INTEGER PRIMARY KEY,
    row INTEGER NOT NULL,
    indexed_text TEXT  -- what the index holds for the row; NULL when it holds nothing
);

CREATE TRIGGER IF NOT EXISTS transcript_grams_ins AFTER INSERT ON transcripts
WHEN NEW.rowid <= (SELECT indexed_through FROM transcript_gram_progress)
BEGIN
    INSERT INTO transcript_gram_changes (row, indexed_text) VALUES (NEW.rowid, NULL);
END;

CREATE TRIGGER IF NOT EXISTS transcript_grams_del AFTER DELETE ON transcripts
WHEN OLD.rowid <= (SELECT indexed_through FROM transcript_gram_progress)
BEGIN
    INSERT INTO transcript_gram_changes (row, indexed_text) VALUES (OLD.rowid, OLD.transcript);
END;

CREATE TRIGGER IF NOT EXISTS transcript_grams_upd AFTER UPDATE OF transcript ON transcripts
BEGIN
    INSERT INTO transcript_gram_changes (row, indexed_text)
    SELECT OLD.rowid, OLD.transcript WHERE OLD.rowid <= (SELECT indexed_through FROM transcript_gram_progress);
    INSERT INTO transcript_gram_changes (row, indexed_text)
    SELECT NEW.rowid, NULL WHERE NEW.rowid <> OLD.rowid AND NEW.rowid <= (SELECT indexed_through FROM transcript_gram_progress);
END;
)";

constexpr std::int64_t everything = std::numeric_limits<std::int64_t>::max();

constexpr std::string_view index_log_target = "app_lib::database::search_index";

std::int64_t indexed_through(Connection& connection, const TextIndex& index) {
  auto row = connection.query(fmt::format("SELECT indexed_through FROM {}", index.progress));
  return row.step() ? row.get<std::int64_t>(0) : 0;
}

bool index_ready(Connection& connection, const TextIndex& index) {
  try {
    return indexed_through(connection, index) == everything;
  } catch (const DatabaseError&) {
    return false;  // a library this program did not prepare: the search scans
  }
}

std::int64_t build_text_index(ConnectionPool& pool, const TextIndex& index, std::stop_token stop,
                              std::int64_t batch_rows) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  std::int64_t total = 0;
  {
    auto connection = pool.acquire();
    auto through = indexed_through(*connection, index);
    if (through == everything) return 0;
    auto remaining = connection->query("SELECT count(*) FROM transcripts WHERE rowid > ?", through);
    remaining.step();
    total = remaining.get<std::int64_t>(0);
  }
  LOG_INFO(index_log_target, "Building the {} search index: {} segments to index", index.label, total);
  const auto insert = fmt::format("INSERT INTO {} (rowid, transcript) "
                                  "SELECT rowid, transcript FROM transcripts WHERE rowid > ? AND rowid <= ?",
                                  index.table);
  const auto mark = fmt::format("UPDATE {} SET indexed_through = ?", index.progress);
  std::int64_t done = 0;
  int reported_tenths = 0;
  for (;;) {
    if (stop.stop_requested()) {
      LOG_INFO(index_log_target, "The {} search index paused at {} of {} segments", index.label, done, total);
      return done;
    }
    auto connection = pool.acquire();
    // The write lock for one batch at a time, so recording and editing go on meanwhile.
    Transaction batch(*connection, Transaction::Begin::immediate);
    auto through = indexed_through(*connection, index);
    if (through == everything) break;
    std::int64_t upper = everything;  // the last batch takes every row left, and the triggers the rest
    {
      auto next = connection->query("SELECT rowid FROM transcripts WHERE rowid > ? ORDER BY rowid LIMIT 1 OFFSET ?",
                                    through, batch_rows - 1);
      if (next.step()) upper = next.get<std::int64_t>(0);
    }
    done += connection->execute(insert, through, upper);
    connection->execute(mark, upper);
    batch.commit();
    if (upper == everything) break;
    int tenths = total > 0 ? static_cast<int>(done * 10 / total) : 10;
    if (tenths > reported_tenths) {
      reported_tenths = tenths;
      LOG_INFO(index_log_target, "The {} search index: {} of {} segments", index.label, done, total);
    }
  }
  auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
  LOG_INFO(index_log_target, "The {} search index is ready: {} segments in {:.1f} s", index.label, done, seconds);
  return done;
}

}  // namespace

namespace {

// The trigram index's triggers name it, so a rename of the index would take them along.
constexpr std::array<std::string_view, 3> trigram_triggers{"transcript_trigrams_ins", "transcript_trigrams_del",
                                                            "transcript_trigrams_upd"};

// The text indexes put aside, oldest first: virtual tables named after an index and "_aside" and
// a number (their shadow tables are named after them and are no virtual tables).
std::vector<std::string> set_aside_indexes(Connection& connection) {
  std::vector<std::string> names;
  for (const auto& index : text_indexes) {
    auto found = connection.query(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB ? AND sql LIKE 'CREATE VIRTUAL TABLE%' "
        "ORDER BY length(name), name",
        fmt::format("{}_aside[0-9]*", index.table));
    while (found.step()) names.push_back(found.get<std::string>(0));
  }
  return names;
}

// Both text indexes out of step with the lines are put aside under names of their own and empty
// ones take their place, inside the caller's write transaction: a rename and two empty tables, so
// that the caller never waits for the words the old ones hold. The builder drops what was put
// aside, a share at a time, and fills the new ones from the lines; searches scan meanwhile.
// Without lines the indexes are emptied where they are, which costs no more.
void replace_text_indexes(Connection& connection) {
  bool lines = false;
  {
    auto any = connection.query("SELECT EXISTS (SELECT 1 FROM transcripts)");
    lines = any.step() && any.get<std::int64_t>(0) != 0;
  }
  if (!lines) {
    for (const auto& index : text_indexes) {
      connection.execute(fmt::format("INSERT INTO {0} ({0}) VALUES ('delete-all')", index.table));
      connection.execute(fmt::format("UPDATE {} SET indexed_through = ?", index.progress), everything);
    }
  } else {
    for (auto trigger : trigram_triggers) connection.execute(fmt::format("DROP TRIGGER IF EXISTS {}", trigger));
    for (const auto& index : text_indexes) {
      std::string aside;
      for (int n = 1;; ++n) {
        aside = fmt::format("{}_aside{}", index.table, n);
        auto taken = connection.query("SELECT 1 FROM sqlite_master WHERE name = ?", aside);
        if (!taken.step()) break;
      }
      connection.execute(fmt::format("ALTER TABLE {} RENAME TO {}", index.table, aside));
      connection.execute(fmt::format("UPDATE {} SET indexed_through = 0", index.progress));
    }
    connection.execute_script(trigram_sql);
    connection.execute_script(gram_sql);
  }
  connection.execute("DELETE FROM transcript_gram_changes");
}

// Imports of earlier versions wrote lines again at row numbers their bulk write never indexed,
// and replaced rows without the index hearing of it: in a library they wrote to, the text indexes
// may hold words for rows that have other lines, and deleting such a row fails as a malformed
// database. Both indexes are built again once, from the lines; the row below says it was done.
constexpr std::string_view rebuilt_once_sql = R"(
CREATE TABLE IF NOT EXISTS text_index_rebuilds (
    reason TEXT PRIMARY KEY
);
)";
constexpr std::string_view rows_written_again = "rows written again by an import";

}  // namespace

void prepare_library_indexes(Connection& connection) {
  Transaction transaction(connection, Transaction::Begin::immediate);
  connection.execute_script(duration_changes_sql);
  connection.execute_script(kept_ends_sql);
  for (const auto& index : text_indexes) connection.execute_script(fmt::format(fmt::runtime(progress_sql), index.progress));
  connection.execute_script(trigram_sql);
  connection.execute_script(gram_sql);
  connection.execute_script(rebuilt_once_sql);
  bool rebuilt = false;
  {
    auto done = connection.query("SELECT 1 FROM text_index_rebuilds WHERE reason = ?", rows_written_again);
    rebuilt = done.step();
  }
  if (!rebuilt) {
    LOG_INFO(index_log_target, "The transcript search indexes are built again once, from the lines");
    replace_text_indexes(connection);
    connection.execute("INSERT INTO text_index_rebuilds (reason) VALUES (?)", rows_written_again);
  }
  transaction.commit();
  apply_short_word_changes(connection);
}

void apply_short_word_changes(Connection& connection) {
  {
    auto pending = connection.query("SELECT EXISTS (SELECT 1 FROM transcript_gram_changes)");
    if (!pending.step() || pending.get<std::int64_t>(0) == 0) return;
  }
  Transaction transaction(connection, Transaction::Begin::immediate);
  // A row's first logged change tells what the index holds for it (later ones came after); the
  // row as it stands now, if it still exists, is what it should hold.
  connection.execute(
      "INSERT INTO transcript_grams (transcript_grams, rowid, transcript) "
      "SELECT 'delete', c.row, c.indexed_text FROM transcript_gram_changes c "
      "WHERE c.indexed_text IS NOT NULL AND c.seq = (SELECT min(seq) FROM transcript_gram_changes WHERE row = c.row)");
  connection.execute(
      "INSERT INTO transcript_grams (rowid, transcript) SELECT rowid, transcript FROM transcripts "
      "WHERE rowid IN (SELECT row FROM transcript_gram_changes)");
  connection.execute("DELETE FROM transcript_gram_changes");
  transaction.commit();
}

void rebuild_text_indexes(Connection& connection) {
  Transaction transaction(connection, Transaction::Begin::immediate);
  replace_text_indexes(connection);
  transaction.commit();
}

bool text_indexes_set_aside(Connection& connection) {
  try {
    return !set_aside_indexes(connection).empty();
  } catch (const DatabaseError&) {
    return false;
  }
}

bool set_aside_text_indexes_after(ConnectionPool& pool, const std::exception& failure) {
  const auto* error = dynamic_cast<const DatabaseError*>(&failure);
  if (!error || error->sqlite_code() != SQLITE_CORRUPT_VTAB) return false;
  LOG_WARN(index_log_target, "A search index no longer matches the lines, it is built again: {}", error->what());
  try {
    auto connection = pool.acquire();
    rebuild_text_indexes(*connection);
  } catch (const std::exception& again) {
    LOG_WARN(index_log_target, "The search indexes could not be set aside: {}", again.what());
  }
  return true;
}

bool drop_set_aside_text_indexes(ConnectionPool& pool, std::stop_token stop, std::int64_t batch_blocks) {
  for (;;) {
    if (stop.stop_requested()) return false;
    auto connection = pool.acquire();
    if (set_aside_indexes(*connection).empty()) return true;
    Transaction batch(*connection, Transaction::Begin::immediate);
    auto names = set_aside_indexes(*connection);
    if (names.empty()) return true;
    const auto& name = names.front();
    // The index's own records (ids up to 10) stay until the drop, which reads them.
    auto removed = connection->execute(
        fmt::format("DELETE FROM \"{0}_data\" WHERE id IN (SELECT id FROM \"{0}_data\" WHERE id > 10 LIMIT ?)", name),
        batch_blocks);
    if (removed == 0) connection->execute(fmt::format("DROP TABLE \"{}\"", name));
    batch.commit();
    if (removed == 0) LOG_INFO(index_log_target, "The search index put aside as {} is dropped", name);
  }
}

bool transcript_index_ready(Connection& connection) { return index_ready(connection, trigram_index); }

bool short_word_index_ready(Connection& connection) { return index_ready(connection, gram_index); }

bool text_indexes_complete(Connection& connection) {
  return transcript_index_ready(connection) && short_word_index_ready(connection) && !text_indexes_set_aside(connection);
}

std::int64_t build_transcript_index(ConnectionPool& pool, std::stop_token stop, std::int64_t batch_rows) {
  std::int64_t added = 0;
  if (!drop_set_aside_text_indexes(pool, stop)) return added;
  for (const auto& index : text_indexes) added += build_text_index(pool, index, stop, batch_rows);
  if (!stop.stop_requested()) {
    auto connection = pool.acquire();
    apply_short_word_changes(*connection);
  }
  return added;
}

}  // namespace tovrinax::database

namespace tovrinax::database {

bool meeting_ends_kept(Connection& connection) {
  try {
    auto state = connection.query("SELECT complete FROM transcript_ends_kept WHERE id = 1");
    return state.step() && state.get<std::int64_t>(0) != 0;
  } catch (const DatabaseError&) {
    return false;  // a library this program did not prepare
  }
}

bool build_kept_meeting_ends(ConnectionPool& pool, std::stop_token stop, std::int64_t batch_meetings) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  std::int64_t meetings = 0;
  for (;;) {
    if (stop.stop_requested()) return false;
    auto connection = pool.acquire();
    Transaction batch(*connection, Transaction::Begin::immediate);
    std::optional<std::string> after;
    {
      auto state = connection->query("SELECT built_through, complete FROM transcript_ends_kept WHERE id = 1");
      if (!state.step()) return false;
      if (state.get<std::int64_t>(1) != 0) return true;
      after = state.get<std::optional<std::string>>(0);
    }
    // The next meetings that have segments, in id order.
    std::optional<std::string> upto;
    {
      auto next = connection->query(
          "SELECT meeting_id FROM (SELECT DISTINCT meeting_id FROM transcripts WHERE meeting_id > ? ORDER BY meeting_id "
          "LIMIT ?) ORDER BY meeting_id DESC LIMIT 1",
          after.value_or(std::string()), batch_meetings);
      if (next.step()) upto = next.get<std::string>(0);
    }
    if (!upto) {
      // Past the last meeting with segments: ends beyond it belong to no segment.
      connection->execute("DELETE FROM transcript_ends WHERE meeting_id > ?", after.value_or(std::string()));
      connection->execute("UPDATE transcript_ends_kept SET complete = 1 WHERE id = 1");
      batch.commit();
      auto seconds = std::chrono::duration<double>(Clock::now() - started).count();
      LOG_INFO(index_log_target, "The meetings' end times are kept: {} meetings read in {:.1f} s", meetings, seconds);
      return true;
    }
    const std::string from = after.value_or(std::string());
    connection->execute("DELETE FROM transcript_ends WHERE meeting_id > ? AND meeting_id <= ?", from, *upto);
    meetings += connection->execute(
        "INSERT INTO transcript_ends (meeting_id, end_time) "
        "SELECT meeting_id, MAX(COALESCE(audio_end_time, audio_start_time + duration)) FROM transcripts "
        "WHERE meeting_id > ? AND meeting_id <= ? GROUP BY meeting_id "
        "HAVING MAX(COALESCE(audio_end_time, audio_start_time + duration)) > 0",
        from, *upto);
    connection->execute("UPDATE transcript_ends_kept SET built_through = ? WHERE id = 1", *upto);
    batch.commit();
  }
}

}  // namespace tovrinax::database

namespace tovrinax::database {

namespace {

// Each trigger that fires for a segment inserted, besides the text indexes', with what it does for
// all the segments of rowid above ?1 at once. The end times keep their own condition, only ends
// above 0.
struct BulkTrigger {
  std::string_view name;
  std::string_view statements;
};

constexpr std::array bulk_triggers{
    BulkTrigger{"search_dirty_transcript_ins", R"(
INSERT INTO search_dirty (meeting_id)
SELECT DISTINCT t.meeting_id FROM transcripts t
WHERE t.rowid > ?1 AND NOT EXISTS (SELECT 1 FROM search_dirty d WHERE d.meeting_id = t.meeting_id);)"},
    BulkTrigger{"duration_changes_transcript_ins", R"(
DELETE FROM duration_changes WHERE meeting_id IN (SELECT meeting_id FROM transcripts WHERE rowid > ?1);
INSERT INTO duration_changes (meeting_id)
SELECT meeting_id FROM transcripts WHERE rowid > ?1 GROUP BY meeting_id ORDER BY max(rowid);)"},
    BulkTrigger{"transcript_ends_keep_ins", R"(
INSERT INTO transcript_ends (meeting_id, end_time)
SELECT meeting_id, MAX(COALESCE(audio_end_time, audio_start_time + duration)) FROM transcripts
WHERE rowid > ?1 AND meeting_id IS NOT NULL AND COALESCE(audio_end_time, audio_start_time + duration) > 0
GROUP BY meeting_id
ON CONFLICT (meeting_id) DO UPDATE SET end_time = excluded.end_time WHERE end_time < excluded.end_time;)"},
};

void run_statements(Connection& connection, std::string_view statements, std::int64_t mark) {
  while (!statements.empty()) {
    auto end = statements.find(';');
    auto statement = statements.substr(0, end);
    if (statement.find_first_not_of(" \n") != std::string_view::npos) connection.execute(statement, mark);
    statements = end == std::string_view::npos ? std::string_view() : statements.substr(end + 1);
  }
}

std::int64_t last_segment(Connection& connection) {
  auto last = connection.query("SELECT coalesce(max(rowid), 0) FROM transcripts");
  return last.step() ? last.get<std::int64_t>(0) : 0;
}

}  // namespace

// Why the segments are written without any insert trigger: SQLite writes an insert that fires a
// trigger under a statement journal of its own, a copy of every page the statement changes (to a
// file once a statement of the transaction has outgrown 64 KB), and a text index written row by
// row is written once per statement, as the full-text index writes what it holds in memory at the
// savepoint SQLite opens for it at each statement: a meeting of a million lines made a million
// index segments and their merges. With no insert trigger the lines are written as fast as the
// table and its indexes take them.
//
// What keeps that sound is the mark, the highest rowid among the segments that existed before
// (kept in temp.segment_bulk_mark, so that a rollback to a savepoint takes it back with the rows):
// every segment above it is this transaction's, none at or below it is. New segments take a rowid
// above the highest there is, so that holds as long as no segment at or below the mark is deleted,
// which a guard refuses outside `deleting`; there, inserts at or below the mark are refused
// instead. No segment above the mark is in either text index, so their progress marks are lowered
// to it meanwhile: their delete and update triggers pass over the segments above it, as over rows
// their builder has not reached, and `finish` adds those segments as they then stand.
SegmentBulkWrite::SegmentBulkWrite(Connection& connection) : connection_(connection) {
  const std::int64_t mark = last_segment(connection_);
  std::vector<std::string_view> names;
  for (const auto& trigger : bulk_triggers) names.push_back(trigger.name);
  for (const auto& index : text_indexes) names.push_back(index.insert_trigger);
  for (auto name : names) {
    auto stored = connection_.query("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", std::string(name));
    if (!stored.step()) continue;  // a library without it: nothing to stand in for
    triggers_.emplace_back(std::string(name), stored.get<std::string>(0));
  }
  for (std::size_t i = 0; i < text_indexes.size(); ++i) {
    try {
      text_marks_.emplace_back(i, indexed_through(connection_, text_indexes[i]));
    } catch (const DatabaseError&) {
      // a library without it: nothing to stand in for
    }
  }
  connection_.execute_script(
      "CREATE TEMP TABLE IF NOT EXISTS segment_bulk_mark (mark INTEGER NOT NULL); DELETE FROM temp.segment_bulk_mark;");
  connection_.execute("INSERT INTO temp.segment_bulk_mark (mark) VALUES (?)", mark);
  for (const auto& [name, definition] : triggers_) connection_.execute_script(fmt::format("DROP TRIGGER \"{}\"", name));
  lower_text_marks(mark);
  guard(mark, false);
}

std::int64_t SegmentBulkWrite::mark() {
  auto row = connection_.query("SELECT mark FROM temp.segment_bulk_mark");
  if (!row.step()) throw DatabaseError::row_not_found();
  return row.get<std::int64_t>(0);
}

void SegmentBulkWrite::lower_text_marks(std::int64_t mark) {
  for (const auto& [i, through] : text_marks_)
    if (through > mark)
      connection_.execute(fmt::format("UPDATE {} SET indexed_through = ?", text_indexes[i].progress), mark);
}

void SegmentBulkWrite::guard(std::int64_t mark, bool deleting) {
  connection_.execute_script(fmt::format(
      "DROP TRIGGER IF EXISTS temp.segment_bulk_guard;"
      "CREATE TEMP TRIGGER segment_bulk_guard AFTER {0} ON main.transcripts WHEN {1}.rowid <= {2} "
      "BEGIN SELECT RAISE(ABORT, 'a segment {3} at or below the mark of a bulk write'); END;",
      deleting ? "INSERT" : "DELETE", deleting ? "NEW" : "OLD", mark, deleting ? "inserted" : "deleted"));
}

void SegmentBulkWrite::deleting(const std::function<void()>& deletes) {
  const std::int64_t before = mark();
  guard(before, true);
  try {
    deletes();
  } catch (...) {
    guard(before, false);
    throw;
  }
  // The rowids above the highest segment left are free; the segments written next take them, and
  // nothing of them is in the text indexes any more (their delete triggers took it out).
  const std::int64_t after = std::min(before, last_segment(connection_));
  if (after < before) {
    connection_.execute("UPDATE temp.segment_bulk_mark SET mark = ?", after);
    lower_text_marks(after);
  }
  guard(after, false);
}

void SegmentBulkWrite::finish() {
  if (finished_) return;
  const std::int64_t written_after = mark();
  connection_.execute_script("DROP TRIGGER IF EXISTS temp.segment_bulk_guard;");
  for (const auto& [name, definition] : triggers_)
    for (const auto& trigger : bulk_triggers)
      if (trigger.name == name) run_statements(connection_, trigger.statements, written_after);
  for (const auto& [i, through] : text_marks_) {
    const auto& index = text_indexes[i];
    const std::int64_t lowered = indexed_through(connection_, index);
    if (lowered >= through) continue;
    connection_.execute(index.add_rows, lowered, through);
    connection_.execute(fmt::format("UPDATE {} SET indexed_through = ?", index.progress), through);
  }
  for (const auto& [name, definition] : triggers_) connection_.execute_script(definition);
  connection_.execute_script("DELETE FROM temp.segment_bulk_mark;");
  finished_ = true;
}

}  // namespace tovrinax::database
