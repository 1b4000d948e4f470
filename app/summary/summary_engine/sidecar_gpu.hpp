// What the built-in model's helper start needs to know about the graphics card beside the speed-up
// pack (which each request brings): the name of the card it runs on and the record of which engine
// the helper actually runs on. Whether the GPU already failed in this run is the GPU verdict's
// (`gpu_failed_for_session`, gpu_state); which card it runs on is the card pick's
// (machine_profile/gpu_pick).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax::machine_profile {
class LlmEngineStatus;
}

namespace tovrinax {

// The engine the built-in model's helper runs on, for the pages' engine table.
struct EngineState {
  enum class Device { Gpu, Cpu, NotLoaded };
  enum class Reason { NoNvidia, PackMissing, CpuOnlyEngine, GpuFailed };
  Device device = Device::NotLoaded;
  std::optional<std::string> gpu_name;
  std::optional<Reason> reason;
  std::optional<std::string> detail;
  bool operator==(const EngineState&) const = default;
};

std::string to_string(const EngineState& state);
// Recorded in the App's engine status, which the engine table reads; none: recorded nowhere.
void record_llm_engine_state(machine_profile::LlmEngineStatus* status, EngineState state);
// The last state recorded there; none before the helper was first started.
std::optional<EngineState> llm_engine_state(const machine_profile::LlmEngineStatus& status);

// The name of card `index` from nvidia-smi; none when it does not list that card.
std::optional<std::string> query_nvidia_gpu(std::uint32_t index);

}  // namespace tovrinax
