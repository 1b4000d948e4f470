// Where each engine runs: the whisper engine and the built-in language-model helper record their
// state when they load or fall back; the speech helper always runs on the processor.
#pragma once

#include "records/json.hpp"
#include "records/record.hpp"

#include <mutex>
#include <optional>
#include <string_view>
#include <string>

namespace tovrinax {
class App;
class GpuPackState;
}

namespace tovrinax::machine_profile {

// device: "gpu", "cpu" or "not_loaded"; reason: "no_nvidia", "pack_missing", "cpu_only_engine",
// "gpu_failed" (or "whisper_unavailable" when the speech library could not be loaded); detail: the
// model the engine loaded, or why nothing could be.
struct EngineState {
  std::string device = "not_loaded";
  std::optional<std::string> gpu_name;
  std::optional<std::string> reason;
  std::optional<std::string> detail;
  friend bool operator==(const EngineState&, const EngineState&) = default;
};
constexpr auto record_layout(std::type_identity<EngineState>) {
  using E = EngineState;
  return record<E>("EngineState", field<&E::device>("device"), field<&E::gpu_name>("gpuName"),
                   field<&E::reason>("reason"), field<&E::detail>("detail"));
}
inline Json to_json(const EngineState& state) { return to_json_value(state); }

// The engine the App's built-in language-model helper runs on: recorded by the helper's start,
// read by the engine table. None before the helper was first started.
class LlmEngineStatus {
 public:
  void record(EngineState state);
  std::optional<EngineState> read() const;

 private:
  mutable std::mutex mutex_;
  std::optional<EngineState> state_;
};

// Where the App's whisper engine runs: recorded by the engine when it loads a model or falls back,
// read by the engine table; "not_loaded" before.
class WhisperEngineStatus {
 public:
  static constexpr std::string_view state_name = "WhisperEngineStatus";
  void record(EngineState state);
  EngineState read() const;

 private:
  mutable std::mutex mutex_;
  EngineState state_;
};
struct EngineTable {
  EngineState whisper;
  EngineState llama;
  EngineState sherpa;
};
constexpr auto record_layout(std::type_identity<EngineTable>) {
  using T = EngineTable;
  return record<T>("EngineTable", field<&T::whisper>("whisper"), field<&T::llama>("llama"), field<&T::sherpa>("sherpa"));
}
EngineTable read_engine_status(App& app);

}  // namespace tovrinax::machine_profile

namespace tovrinax::machine_profile {

// A GPU run of an engine failed: logged with `reason`, and the GPU verdict says "load_failed" for
// the rest of this run (until the user asks to detect the cards again).
void mark_gpu_failed_for_session(GpuPackState& pack, std::string_view reason);

}  // namespace tovrinax::machine_profile
