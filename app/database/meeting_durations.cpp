// The meetings' durations at library scale, by the one rule of a meeting's length
// (records/meeting_length.hpp): the recorded audio's length from the folder, else the last line's
// end. The last segment's end of every meeting is kept in the database (transcript_ends, see
// library_index.cpp), by triggers on every segment written, and in memory per connection pool: a
// call reads again only the meetings that the change log names since, from transcript_ends, in one
// query however many they are. A library from before those triggers has its ends read once in the
// background; until then the ends stored by earlier calls count, with the number of the change log
// they are up to date with, and the meetings changed since are read from their segments (all in
// one pass when they are many) and written back. A meeting folder's "metadata.json" is read again
// only when its modification time or size changed.
#include "database/commands.hpp"
#include "database/library_index.hpp"
#include "database/sqlite/pool.hpp"
#include "database/rows.hpp"

#include "core/log.hpp"
#include "records/meeting_length.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovrinax::database {

namespace fs = std::filesystem;

namespace {

struct MetadataEntry {
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;
  std::optional<double> seconds;
};

struct DurationsCache {
  std::mutex mutex;
  bool loaded = false;
  std::int64_t seen_change = 0;                      // the change log's last number already applied
  std::unordered_map<std::string, double> ends;      // meeting id -> last segment's end, above 0
  std::unordered_map<std::string, MetadataEntry> metadata;  // meeting folder -> what its file gave
  // What the stored ends lack: every meeting (the table is new), or the meetings changed since.
  bool store_all = false;
  std::unordered_set<std::string> unstored;
  std::optional<std::int64_t> stored_through;        // the stored ends' change number
  bool kept = false;  // `ends` come from transcript_ends, which the triggers keep for every meeting
};

// One cache per pool, kept by the pool: a pool that is gone takes its cache along, and a new pool
// of the same file starts afresh.
std::shared_ptr<DurationsCache> cache_for(ConnectionPool& pool) { return pool.kept<DurationsCache>(); }

constexpr std::string_view end_expression = "MAX(COALESCE(audio_end_time, audio_start_time + duration))";

std::optional<double> read_end(const Statement& row, int column) {
  // Whole numbers count as well: the maximum may come from a column written as INTEGER.
  auto type = row.column_type(column);
  if (type != ValueType::null && type != ValueType::real && type != ValueType::integer)
    throw DatabaseError::decode("end_time", "expected a number");
  auto end = row.get<std::optional<double>>(column);
  if (end && *end > 0) return end;
  return std::nullopt;
}

// The meetings' ends a query answers as (meeting id, end) rows.
std::unordered_map<std::string, double> read_ends(Connection& connection, const std::string& sql) {
  std::unordered_map<std::string, double> ends;
  auto rows = connection.query(sql);
  while (rows.step())
    if (auto end = read_end(rows, 1)) ends.emplace(rows.get<std::string>(0), *end);
  return ends;
}

void load_all_ends(Connection& connection, DurationsCache& cache) {
  cache.ends = read_ends(connection, "SELECT meeting_id, " + std::string(end_expression) +
                                         " AS end_time FROM transcripts GROUP BY meeting_id");
  cache.loaded = true;
  cache.store_all = true;
}

// The ends kept in the library's table of meeting ends.
std::unordered_map<std::string, double> read_stored_ends(Connection& connection) {
  return read_ends(connection, "SELECT meeting_id, end_time FROM transcript_ends");
}

// Every meeting's end as the triggers keep it.
void load_kept_ends(Connection& connection, DurationsCache& cache) {
  cache.ends = read_stored_ends(connection);
  cache.loaded = true;
  cache.kept = true;
  cache.store_all = false;
  cache.unstored.clear();
}

// The kept ends of the meetings the log names since `since`, in one query.
void apply_kept_changes(Connection& connection, DurationsCache& cache, std::int64_t since) {
  auto rows = connection.query(
      "SELECT c.meeting_id, e.end_time FROM (SELECT DISTINCT meeting_id FROM duration_changes WHERE seq > ?) c "
      "LEFT JOIN transcript_ends e ON e.meeting_id = c.meeting_id",
      since);
  while (rows.step()) {
    auto id = rows.get<std::string>(0);
    if (auto end = read_end(rows, 1))
      cache.ends.insert_or_assign(std::move(id), *end);
    else
      cache.ends.erase(id);
  }
}

// The stored ends and the change number they are up to date with; none when they were never built.
std::optional<std::int64_t> load_stored_ends(Connection& connection, DurationsCache& cache) {
  std::optional<std::int64_t> through;
  {
    auto state = connection.query("SELECT applied_through FROM transcript_ends_state WHERE id = 1");
    if (state.step()) through = state.get<std::int64_t>(0);
  }
  if (!through) return std::nullopt;
  cache.ends = read_stored_ends(connection);
  cache.loaded = true;
  cache.stored_through = through;
  return through;
}

// Writes what the stored ends lack, with the change number they are then up to date with. A write
// that cannot be made now (another writer holds the database) is made by a later call.
void store_ends(ConnectionPool& pool, DurationsCache& cache) {
  if (cache.kept) return;  // the triggers store them
  if (!cache.store_all && cache.unstored.empty() && cache.stored_through == cache.seen_change) return;
  try {
    auto connection = pool.acquire();
    Transaction transaction(*connection, Transaction::Begin::immediate);
    // The meetings the triggers already keep (read again in id order up to here) are left to them.
    std::string kept_through;
    {
      auto state = connection->query("SELECT coalesce(built_through, '') FROM transcript_ends_kept WHERE id = 1");
      if (state.step()) kept_through = state.get<std::string>(0);
    }
    auto put = connection->prepare("INSERT OR REPLACE INTO transcript_ends (meeting_id, end_time) VALUES (?, ?)");
    auto drop = connection->prepare("DELETE FROM transcript_ends WHERE meeting_id = ?");
    auto store = [&](const std::string& id) {
      if (!kept_through.empty() && id <= kept_through) return;
      auto& statement = cache.ends.contains(id) ? put : drop;
      statement.reset();
      statement.bind(1, id);
      if (auto it = cache.ends.find(id); it != cache.ends.end()) statement.bind(2, it->second);
      statement.run();
    };
    if (cache.store_all) {
      connection->execute("DELETE FROM transcript_ends WHERE meeting_id > ?", kept_through);
      for (const auto& [id, end] : cache.ends) store(id);
    } else {
      for (const auto& id : cache.unstored) store(id);
    }
    connection->execute(
        "INSERT INTO transcript_ends_state (id, applied_through) VALUES (1, ?) "
        "ON CONFLICT(id) DO UPDATE SET applied_through = excluded.applied_through",
        cache.seen_change);
    transaction.commit();
    cache.store_all = false;
    cache.unstored.clear();
    cache.stored_through = cache.seen_change;
  } catch (const DatabaseError& error) {
    LOG_WARN("app_lib::database::durations", "The meetings' end times were not stored: {}", error.what());
  }
}

// The changed meetings' ends, in one query whatever the number of changes: their own segments
// when they are few, every meeting's in one pass over the segments when they are a large share of
// the library (after a bulk import or a rebuild the log names nearly every meeting, and reading
// each meeting's segments by its own lookups costs far more than reading them all in order).
void apply_changes(Connection& connection, DurationsCache& cache, std::int64_t since) {
  std::int64_t changed = 0;
  {
    auto count = connection.query("SELECT count(*) FROM (SELECT DISTINCT meeting_id FROM duration_changes WHERE seq > ?)",
                                  since);
    if (count.step()) changed = count.get<std::int64_t>(0);
  }
  if (changed == 0) return;
  if (changed > std::max<std::int64_t>(2000, static_cast<std::int64_t>(cache.ends.size() / 8))) {
    load_all_ends(connection, cache);
    return;
  }
  auto rows = connection.query("SELECT c.meeting_id, (SELECT " + std::string(end_expression) +
                                   " FROM transcripts t WHERE t.meeting_id = c.meeting_id) "
                                   "FROM (SELECT DISTINCT meeting_id FROM duration_changes WHERE seq > ?) c",
                               since);
  while (rows.step()) {
    auto id = rows.get<std::string>(0);
    if (auto end = read_end(rows, 1))
      cache.ends.insert_or_assign(id, *end);
    else
      cache.ends.erase(id);
    if (!cache.store_all) cache.unstored.insert(std::move(id));
  }
}

std::optional<double> metadata_duration(DurationsCache& cache, std::unordered_map<std::string, MetadataEntry>& seen,
                                        const std::string& folder) {
  struct stat info {};
  if (::stat((fs::path(folder) / "metadata.json").c_str(), &info) != 0) return std::nullopt;
  std::int64_t mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  std::int64_t size = info.st_size;
  if (auto it = cache.metadata.find(folder);
      it != cache.metadata.end() && it->second.mtime_ns == mtime_ns && it->second.size == size) {
    auto seconds = it->second.seconds;
    seen.insert_or_assign(folder, it->second);
    return seconds;
  }
  MetadataEntry entry{mtime_ns, size, recorded_audio_seconds(folder)};
  seen.insert_or_assign(folder, entry);
  return entry.seconds;
}

// Brings the ends up to the change log (under the cache's lock), then stores what the database
// lacks of them; answers the meetings' folders when asked.
std::vector<std::pair<std::string, std::string>> bring_up_to_date(ConnectionPool& pool, DurationsCache& cache,
                                                                  bool with_folders) {
  std::vector<std::pair<std::string, std::string>> folders;
  {
    auto connection = pool.acquire();
    // One snapshot for the change log and the rows it describes.
    Transaction snapshot(*connection);
    std::int64_t last_change = 0;
    {
      auto last = connection->query("SELECT COALESCE(MAX(seq), 0) FROM duration_changes");
      if (last.step()) last_change = last.get<std::int64_t>(0);
    }
    if (meeting_ends_kept(*connection)) {
      if (!cache.kept) load_kept_ends(*connection, cache);
      else if (last_change != cache.seen_change) apply_kept_changes(*connection, cache, cache.seen_change);
    } else {
      if (!cache.loaded) {
        if (auto through = load_stored_ends(*connection, cache)) {
          cache.seen_change = *through;
        } else {
          load_all_ends(*connection, cache);
          cache.seen_change = last_change;
        }
      }
      if (last_change != cache.seen_change) apply_changes(*connection, cache, cache.seen_change);
    }
    cache.seen_change = last_change;
    if (with_folders) {
      auto rows = connection->query(
          "SELECT id, folder_path FROM meetings WHERE deleted_at IS NULL AND folder_path IS NOT NULL");
      while (rows.step()) folders.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
    }
    snapshot.commit();
  }
  store_ends(pool, cache);
  return folders;
}

}  // namespace

bool meeting_ends_stored(Connection& connection) {
  {
    auto state = connection.query("SELECT EXISTS (SELECT 1 FROM transcript_ends_state)");
    if (state.step() && state.get<std::int64_t>(0) != 0) return true;
  }
  {
    auto segments = connection.query("SELECT EXISTS (SELECT 1 FROM transcripts)");
    if (segments.step() && segments.get<std::int64_t>(0) != 0) return false;
  }
  // No segments, so no ends to read: marked as built (a new library would otherwise start a build
  // whose write could meet the first writes of its user).
  connection.execute(
      "INSERT OR IGNORE INTO transcript_ends_state (id, applied_through) "
      "SELECT 1, COALESCE(MAX(seq), 0) FROM duration_changes");
  return true;
}

void prepare_meeting_durations(ConnectionPool& pool) {
  auto cache = cache_for(pool);
  std::lock_guard lock(cache->mutex);
  bring_up_to_date(pool, *cache, false);
}

Json meeting_durations(ConnectionPool& pool) {
  auto cache = cache_for(pool);
  std::lock_guard lock(cache->mutex);
  auto folders = bring_up_to_date(pool, *cache, true);
  std::unordered_map<std::string, double> durations = cache->ends;
  std::unordered_map<std::string, MetadataEntry> seen;
  // A recorded length replaces the last line's end (meeting_length_seconds).
  for (const auto& [id, folder] : folders)
    if (auto seconds = metadata_duration(*cache, seen, folder)) durations.insert_or_assign(id, *seconds);
  cache->metadata = std::move(seen);  // folders no longer listed drop out

  std::vector<std::pair<std::string, double>> sorted(durations.begin(), durations.end());
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The keys are unique and sorted already: appended straight to the object's storage, because the
  // ordered object's own insert searches its keys one by one (quadratic over 100,000 meetings).
  Json answer = Json::object();
  auto& storage = static_cast<std::vector<std::pair<const std::string, Json>>&>(answer.get_ref<Json::object_t&>());
  storage.reserve(sorted.size());
  for (auto& [id, seconds] : sorted) storage.emplace_back(std::move(id), seconds);
  return answer;
}

}  // namespace tovrinax::database
