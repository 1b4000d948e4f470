// The LM Studio model instances this program loaded itself, with the time each was last used.
// Only these are ever unloaded by the program: a model the user loaded by hand stays. The table
// lives in memory only; after a restart it is empty and nothing loaded earlier is unloaded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tovrinax::summary {

struct LoadedLocalModel {
  std::string server;       // `local_server_root` of the endpoint
  std::string instance_id;  // as LM Studio named the loaded instance
  std::chrono::steady_clock::time_point last_used;
};

// Trimmed, trailing "/" removed, and only scheme, host and port when the text has "://".
std::string local_server_root(std::string_view endpoint);

// Replaces any entry of the same server and instance with a fresh one at the end.
void record_loaded_local_model(std::string_view server_root, std::string_view instance_id);
bool is_loaded_local_model(std::string_view endpoint, std::string_view instance_id);
// Marks the instance as used now; nothing when the program did not load it.
void touch_loaded_local_model(std::string_view endpoint, std::string_view instance_id);
// Copies of the entries unused for at least `idle`, in table order (a time in the future counts as now).
std::vector<LoadedLocalModel> loaded_models_idle_for(std::chrono::steady_clock::duration idle);
void forget_loaded_local_model(std::string_view server_root, std::string_view instance_id);
// Every entry, in table order.
std::vector<LoadedLocalModel> loaded_local_models();

}  // namespace tovrinax::summary
