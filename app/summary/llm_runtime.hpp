// Before a summary goes to a local model: how much context the request needs, how much the model
// will have, and a local runtime made ready where that is possible. LM Studio loads a listed model
// that is not loaded (with smaller contexts after a failed load) and the program remembers it
// loaded it; Ollama and other OpenAI-compatible servers are only asked; the built-in model gets a
// context plan for the free graphics memory; online providers are not contacted. Never fails:
// what cannot be learned falls back to fixed values, and the report says where figures came from.
//
// `unload_lmstudio_model` unloads again what the program loaded (never a model the user loaded).
#pragma once

#include "net/http_client.hpp"
#include "records/json.hpp"
#include "summary/llm_request.hpp"
#include "summary/summary_engine/model_wait.hpp"
#include "summary/summary_engine/runtime_settings.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {
class App;
class GpuPackState;
class SidecarSlot;
struct BuiltinModelFiles;
}
namespace tovrinax::platform {
class MachineMemory;
}

namespace tovrinax::summary {

struct ContextReport {
  std::optional<std::uint64_t> needed;
  std::string source;              // "cloud", "builtin-ai", "ollama", "lmstudio", "custom" or empty
  std::optional<std::string> kv;   // the built-in model's cache precision
  std::optional<std::string> reason;  // why the context may fall short: "gpu", "ollama", "lmstudio", "unknown"
  bool incomplete = false;
  bool operator==(const ContextReport&) const = default;
};

struct PreparedRuntime {
  ContextReport report;
  std::optional<BuiltinRuntimeSettings> builtin;
  std::uint64_t context = 0;
};

struct LocalRuntimeTarget {
  LlmProvider provider = LlmProvider::BuiltInAI;
  std::string model;
  std::uint64_t token_estimate = 0;
  std::optional<std::string> ollama_endpoint;
  std::optional<std::string> server_endpoint;  // LM Studio or another OpenAI-compatible server
  std::optional<std::filesystem::path> app_data_dir;
  // The App whose pages hear "llm-swap-status" while LM Studio loads the model, and whose models
  // root and found models a built-in model is looked for in; none: nobody hears, only the
  // catalogue's models under the data folder are known.
  App* app = nullptr;
  net::NetModeHandle net_mode;  // the App's network switch
  // The key the user gave the server at `server_endpoint`: a server started with one (llama.cpp's
  // `--api-key`) asks for it on its model list and properties as on its answers.
  std::string server_key;
  // Told "loading" while LM Studio loads the model, "working" once that ended; none: nobody follows.
  ModelWaitWatch on_wait;
};

// Blocking; at most a few 4 s probes, and LM Studio loads of up to 180 s each.
PreparedRuntime prepare_local_runtime(const LocalRuntimeTarget& target);

// What the built-in model runs a request of `token_estimate` tokens with: the context plan for the
// free graphics memory when the helper runs on the card, else the plan cut to the computer's free
// memory (`memory`; none: not looked at), counting the cache the helper holds for its last request
// as free. None for a model the catalogue does not know. Blocking (it may ask nvidia-smi).
struct BuiltinPlanTarget {
  std::string_view model;
  std::uint64_t token_estimate = 0;
  std::optional<std::filesystem::path> app_data_dir;
  BuiltinModelFiles* files = nullptr;   // the App's; none: the catalogue's models under the data folder
  SidecarSlot* helper = nullptr;        // the App's helper, to tell whether it holds the model
  const platform::MachineMemory* memory = nullptr;
  // The App's speed-up pack. The plan is for the graphics card only when the helper runs the model
  // on it: a helper that already holds the model is kept on the build it runs, a new one runs the
  // GPU build only with a usable pack. Otherwise nvidia-smi is not asked and the computer's memory
  // is planned for, whatever cards it has.
  GpuPackState* gpu_pack = nullptr;
};
struct BuiltinRuntimePlan {
  BuiltinRuntimeSettings settings;
  bool fits = true;  // false: the graphics card holds a smaller context than the request wants
};
std::optional<BuiltinRuntimePlan> plan_builtin_runtime(const BuiltinPlanTarget& target);

// GET with a 4 s limit; none for a failed send, a status outside 200-299 or a body that is not JSON.
// A `key` goes with it as the bearer token.
std::optional<Json> probe_json(const net::HttpClientPair& clients, const std::string& url, std::string_view key = {});

// Unloads every instance of the App's `loaded` table that has been unused for at least `min_idle`,
// one after another (20 s each), and forgets each whatever the answer; the count of instances LM
// Studio confirmed (2xx or 404). Blocking; never fails.
class LoadedLocalModels;
std::size_t unload_lmstudio_model(const net::NetModeHandle& mode, LoadedLocalModels& loaded,
                                  std::chrono::steady_clock::duration min_idle);

}  // namespace tovrinax::summary
