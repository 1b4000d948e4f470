// The LM Studio model instances this program loaded itself, with the time each was last used.
// Only these are ever unloaded by the program: a model the user loaded by hand stays. The table
// lives in memory only; after a restart it is empty and nothing loaded earlier is unloaded.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax {
class App;
}

namespace tovrinax::summary {

struct LoadedLocalModel {
  std::string server;       // `local_server_root` of the endpoint
  std::string instance_id;  // as LM Studio named the loaded instance
  std::chrono::steady_clock::time_point last_used;
};

// Trimmed, trailing "/" removed, and only scheme, host and port when the text has "://".
std::string local_server_root(std::string_view endpoint);

// The App's table. Held only for a few instructions, never across a request.
class LoadedLocalModels {
 public:
  // Replaces any entry of the same server and instance with a fresh one at the end.
  void record(std::string_view server_root, std::string_view instance_id);
  bool contains(std::string_view endpoint, std::string_view instance_id) const;
  // Marks the instance as used now; nothing when the program did not load it.
  void touch(std::string_view endpoint, std::string_view instance_id);
  // Copies of the entries unused for at least `idle`, in table order (a time in the future counts as now).
  std::vector<LoadedLocalModel> idle_for(std::chrono::steady_clock::duration idle) const;
  void forget(std::string_view server_root, std::string_view instance_id);
  // Every entry, in table order.
  std::vector<LoadedLocalModel> entries() const;

 private:
  void forget_locked(std::string_view server_root, std::string_view instance_id);
  mutable std::mutex mutex_;
  std::vector<LoadedLocalModel> table_;
};

// The App's table, registered on first use.
std::shared_ptr<LoadedLocalModels> loaded_local_models(App& app);

}  // namespace tovrinax::summary
