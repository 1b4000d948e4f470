// What the built-in model's helper start needs to know about the graphics card: whether an NVIDIA
// card is there, which card to run on, whether the speed-up pack with the helper's GPU build may be
// used, and the record of which engine the helper actually runs on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
void record_llm_engine_state(EngineState state);
// The last state recorded; none before the helper was first started.
std::optional<EngineState> llm_engine_state();

// The speed-up pack as the helper start sees it. Start-up installs the checks over the App's pack;
// until then there is no pack and the helper runs on the processor.
//
// This one stays process-wide, beside the helper it serves: the built-in helper is one process for
// the whole program, kept in the process-wide slot of sidecar_manager.hpp, and it is started from
// the chat request of every feature, which reaches it with the data folder but not the App.
struct GpuPackAccess {
  // The files of a ready pack that are missing or of the wrong size (it is then marked not ready).
  std::function<std::optional<std::vector<std::string>>()> find_missing_gpu_pack_files;
  // The pack folder when the pack is ready and the GPU may be used.
  std::function<std::optional<std::filesystem::path>()> usable_gpu_pack_dir;
};
void install_gpu_pack_access(GpuPackAccess access);
std::optional<std::vector<std::string>> find_missing_gpu_pack_files();
// None as well once the GPU failed in this run.
std::optional<std::filesystem::path> usable_gpu_pack_dir();

// Keeps the GPU out of use until the program ends; logs `message`.
void mark_gpu_failed_for_session(std::string_view message);
bool gpu_failed_for_session();

// The name of card `index` from nvidia-smi; none when it does not list that card.
std::optional<std::string> query_nvidia_gpu(std::uint32_t index);
// The card to run `program` on: at least `needed_mib` + 512 MiB free (any card when none has),
// a card below 40 % use before a busier one, then the most free memory, then the lower index.
std::optional<std::uint32_t> pick_gpu_index(std::string_view program, std::uint64_t needed_mib);

}  // namespace tovrinax
