#include "summary/loaded_models.hpp"

#include "core/app.hpp"
#include "records/text_basics.hpp"

#include <algorithm>

namespace tovrinax::summary {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::string local_server_root(std::string_view endpoint) {
  std::string_view text = trim_whitespace(endpoint);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
    if (auto path = text.find('/', scheme + 3); path != std::string_view::npos) text = text.substr(0, path);
  }
  return std::string(text);
}

void LoadedLocalModels::forget_locked(std::string_view server, std::string_view instance_id) {
  std::erase_if(table_, [&](const LoadedLocalModel& entry) { return entry.server == server && entry.instance_id == instance_id; });
}

void LoadedLocalModels::record(std::string_view server_root, std::string_view instance_id) {
  std::lock_guard lock(mutex_);
  forget_locked(server_root, instance_id);
  table_.push_back({std::string(server_root), std::string(instance_id), Clock::now()});
}

bool LoadedLocalModels::contains(std::string_view endpoint, std::string_view instance_id) const {
  auto server = local_server_root(endpoint);
  std::lock_guard lock(mutex_);
  return std::any_of(table_.begin(), table_.end(),
                     [&](const LoadedLocalModel& entry) { return entry.server == server && entry.instance_id == instance_id; });
}

void LoadedLocalModels::touch(std::string_view endpoint, std::string_view instance_id) {
  auto server = local_server_root(endpoint);
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (auto& entry : table_)
    if (entry.server == server && entry.instance_id == instance_id) entry.last_used = now;
}

std::vector<LoadedLocalModel> LoadedLocalModels::idle_for(Clock::duration idle) const {
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  std::vector<LoadedLocalModel> idle_entries;
  for (const auto& entry : table_) {
    auto unused = entry.last_used > now ? Clock::duration::zero() : now - entry.last_used;
    if (unused >= idle) idle_entries.push_back(entry);
  }
  return idle_entries;
}

void LoadedLocalModels::forget(std::string_view server_root, std::string_view instance_id) {
  std::lock_guard lock(mutex_);
  forget_locked(server_root, instance_id);
}

std::vector<LoadedLocalModel> LoadedLocalModels::entries() const {
  std::lock_guard lock(mutex_);
  return table_;
}

std::shared_ptr<LoadedLocalModels> loaded_local_models(App& app) { return app.state().get_or_make<LoadedLocalModels>(); }

}  // namespace tovrinax::summary
