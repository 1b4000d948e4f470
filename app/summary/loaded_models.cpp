#include "summary/loaded_models.hpp"

#include "records/text_basics.hpp"

#include <algorithm>
#include <mutex>

namespace tovrinax::summary {
namespace {

using Clock = std::chrono::steady_clock;

// Held only for a few instructions, never across a request.
std::mutex table_mutex;
std::vector<LoadedLocalModel> table;

void forget_locked(std::string_view server, std::string_view instance_id) {
  std::erase_if(table, [&](const LoadedLocalModel& entry) { return entry.server == server && entry.instance_id == instance_id; });
}

}  // namespace

std::string local_server_root(std::string_view endpoint) {
  std::string_view text = trim_whitespace(endpoint);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
    if (auto path = text.find('/', scheme + 3); path != std::string_view::npos) text = text.substr(0, path);
  }
  return std::string(text);
}

void record_loaded_local_model(std::string_view server_root, std::string_view instance_id) {
  std::lock_guard lock(table_mutex);
  forget_locked(server_root, instance_id);
  table.push_back({std::string(server_root), std::string(instance_id), Clock::now()});
}

bool is_loaded_local_model(std::string_view endpoint, std::string_view instance_id) {
  auto server = local_server_root(endpoint);
  std::lock_guard lock(table_mutex);
  return std::any_of(table.begin(), table.end(),
                     [&](const LoadedLocalModel& entry) { return entry.server == server && entry.instance_id == instance_id; });
}

void touch_loaded_local_model(std::string_view endpoint, std::string_view instance_id) {
  auto server = local_server_root(endpoint);
  auto now = Clock::now();
  std::lock_guard lock(table_mutex);
  for (auto& entry : table)
    if (entry.server == server && entry.instance_id == instance_id) entry.last_used = now;
}

std::vector<LoadedLocalModel> loaded_models_idle_for(Clock::duration idle) {
  auto now = Clock::now();
  std::lock_guard lock(table_mutex);
  std::vector<LoadedLocalModel> idle_entries;
  for (const auto& entry : table) {
    auto unused = entry.last_used > now ? Clock::duration::zero() : now - entry.last_used;
    if (unused >= idle) idle_entries.push_back(entry);
  }
  return idle_entries;
}

void forget_loaded_local_model(std::string_view server_root, std::string_view instance_id) {
  std::lock_guard lock(table_mutex);
  forget_locked(server_root, instance_id);
}

std::vector<LoadedLocalModel> loaded_local_models() {
  std::lock_guard lock(table_mutex);
  return table;
}

}  // namespace tovrinax::summary
