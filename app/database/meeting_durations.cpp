// The meetings' durations at library scale. The last segment's end of every meeting is read once
// and then kept per connection pool; afterwards only the meetings that the change log (kept by
// triggers, see library_index.hpp) names are read again. A meeting folder's "metadata.json" is read
// again only when its modification time or size changed.
#include "database/commands.hpp"
#include "database/meeting_metadata.hpp"
#include "database/pool.hpp"
#include "database/rows.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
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
};

// One cache per pool; a pool that is gone takes its cache along, and a new pool at the same address
// starts afresh because the weak pointer of the old one has expired.
std::shared_ptr<DurationsCache> cache_for(ConnectionPool& pool) {
  static std::mutex registry_mutex;
  static std::vector<std::pair<std::weak_ptr<ConnectionPool>, std::shared_ptr<DurationsCache>>> registry;
  std::lock_guard lock(registry_mutex);
  std::erase_if(registry, [](const auto& entry) { return entry.first.expired(); });
  for (const auto& [owner, cache] : registry)
    if (owner.lock().get() == &pool) return cache;
  auto cache = std::make_shared<DurationsCache>();
  registry.emplace_back(pool.shared_from_this(), cache);
  return cache;
}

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

void load_all_ends(Connection& connection, DurationsCache& cache) {
  std::unordered_map<std::string, double> ends;
  auto rows = connection.query("SELECT meeting_id, " + std::string(end_expression) +
                               " AS end_time FROM transcripts GROUP BY meeting_id");
  while (rows.step())
    if (auto end = read_end(rows, 1)) ends.emplace(rows.get<std::string>(0), *end);
  cache.ends = std::move(ends);
  cache.loaded = true;
}

void apply_changes(Connection& connection, DurationsCache& cache, std::int64_t since) {
  auto changed = connection.query("SELECT DISTINCT meeting_id FROM duration_changes WHERE seq > ?", since);
  auto end_of = connection.prepare("SELECT " + std::string(end_expression) + " FROM transcripts WHERE meeting_id = ?");
  while (changed.step()) {
    auto id = changed.get<std::string>(0);
    end_of.reset();
    end_of.bind(1, id);
    std::optional<double> end;
    if (end_of.step()) end = read_end(end_of, 0);
    if (end)
      cache.ends.insert_or_assign(std::move(id), *end);
    else
      cache.ends.erase(id);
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
  MetadataEntry entry{mtime_ns, size, read_meeting_metadata_duration(folder)};
  seen.insert_or_assign(folder, entry);
  return entry.seconds;
}

}  // namespace

Json meeting_durations(ConnectionPool& pool) {
  auto cache = cache_for(pool);
  std::lock_guard lock(cache->mutex);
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
    if (!cache->loaded)
      load_all_ends(*connection, *cache);
    else if (last_change != cache->seen_change)
      apply_changes(*connection, *cache, cache->seen_change);
    cache->seen_change = last_change;
    auto rows = connection->query(
        "SELECT id, folder_path FROM meetings WHERE deleted_at IS NULL AND folder_path IS NOT NULL");
    while (rows.step()) folders.emplace_back(rows.get<std::string>(0), rows.get<std::string>(1));
    snapshot.commit();
  }

  std::unordered_map<std::string, double> durations = cache->ends;
  std::unordered_map<std::string, MetadataEntry> seen;
  for (const auto& [id, folder] : folders) {
    auto seconds = metadata_duration(*cache, seen, folder);
    if (!seconds) continue;
    auto [it, inserted] = durations.try_emplace(id, *seconds);
    if (!inserted) it->second = std::max(it->second, *seconds);
  }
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
